/*
 * Gives each kind of input its smallest and largest size, with the sentences SizeRefusal appends
 * when a size falls outside them. Many bounds come from the constants of the board, the flash map
 * and the host, so they follow a change there. The sentences spell their numbers out by hand and
 * have to be changed along with them. The header's extern declarations give these const objects
 * external linkage, which a const at namespace scope would otherwise lack.
 */
#include "tools/common/InputLimits.h"

#include "board/BoardMemoryMap.h"
#include "host/platform/Platform.h"
#include "host/scenario/CapsuleSigning.h"
#include "platform-core/flash/FlashMap.h"

namespace tools {

namespace {

// A raw file takes FFS2's 24-bit size, its 24-byte header included.
constexpr uint64_t kMaxPayloadBytes = 0x00FFFFFF - 24;
// The main job scatters a capsule, a page per block, over 64 MiB of memory
// (pei-host's and the board's alike).
constexpr uint64_t kMainJobRegionBytes = 64ull << 20;
// 64 MiB against 159 MiB: a capsule that kMainJobCapsuleLimit lets in cannot be too large for the
// hand-off's copy.
static_assert(kMainJobRegionBytes <= kMaxHandOffCapsuleBytes, "a main job's capsule can be handed off");
static_assert(kMaxHandOffCapsuleBytes < host::kPagesSize, "the hand-off copy lies in the page area");
// Lets kRomLimit use BOARD_ROM_SIZE alone for a ROM that also has to fill the flash's boot block
// exactly.
static_assert(BOARD_ROM_SIZE == FLASH_BOOT_BLOCK_SIZE, "the board's ROM is its flash's boot block");

}  // namespace

// A minimum of 1 turns away empty files with the second sentence: "holds 0 bytes, fewer than 1: an
// empty file holds no key".
const InputLimit kKeyFileLimit = {"key file", 1, kMaxKeyFileBytes,
                                  "a PEM RSA-2048 key takes a few KiB, and at most 65536 bytes are read",
                                  "an empty file holds no key"};
// A PIN is a few to a few dozen characters (tokens take at most 255); a file
// of more is not a PIN file.
const InputLimit kPinFileLimit = {"PIN file", 1, 256, "a PIN takes at most a few dozen bytes, and at most 256 are read",
                                  "an empty file holds no PIN"};
// Equal bounds select SizeRefusal's exact wording, so a Least sentence would never be shown here.
const InputLimit kSignatureLimit = {"signature file", host::kCapsuleKeyBytes, host::kCapsuleKeyBytes,
                                    "an RSA-2048 signature is 256 bytes"};
// A minimum of 0 lets an empty capsule past the size check, so judging it falls to whatever reads
// it. The maximum is also above kMaxHandOffCapsuleBytes: passing here does not mean that a capsule
// can be handed off.
const InputLimit kCapsuleLimit = {"capsule", 0, kMaxCapsuleBytes,
                                  "capsules are at most 256 MiB (268435456 bytes), what a layout of the emulator's "
                                  "memory can hold"};
// The trailer is taken off beforehand, so that signing the largest volume, 268435456 - 544 =
// 268434912 bytes, still gives a capsule that kCapsuleLimit accepts.
const InputLimit kVolumeLimit = {"volume", 1, kMaxCapsuleBytes - host::kSignatureTrailerBytes,
                                 "a volume and its 544-byte trailer make a capsule of at most 256 MiB",
                                 "an empty file holds no volume"};
// The maximum works out as 16777215 - 24 = 16777191 bytes; an empty payload is allowed.
const InputLimit kPayloadLimit = {"payload", 0, kMaxPayloadBytes,
                                  "the payload is one FFS2 file, whose 24-bit size holds 16 MiB less its 24-byte "
                                  "header"};
// With bounds of 0 and UINT64_MAX no known size is refused. Such inputs have to be streamed after
// OpenInput: ReadInput computes MaxBytes + 1, which would wrap to 0.
const InputLimit kDigestInputLimit = {"input", 0, UINT64_MAX, "any size is streamed"};
const InputLimit kSignedFileLimit = {"signed file", 0, UINT64_MAX, "any size is streamed"};
const InputLimit kMainJobCapsuleLimit = {"capsule", 1, kMainJobRegionBytes,
                                         "the main job scatters a capsule over 64 MiB (67108864 bytes) of memory",
                                         "an empty file holds no capsule to gather"};
// A coarse ceiling: a file near this size passes although the volume around it needs room in the
// same flash.
const InputLimit kFirmwareFileLimit = {"firmware file", 1, host::kFlashSize,
                                       "the emulated flash holds 16 MiB (16777216 bytes), the volume around the file "
                                       "included",
                                       "an empty file holds no module"};
// The maximum, 2148532224 bytes, is above what a signed 32-bit integer holds, so counts compared
// with it need 64 bits.
const InputLimit kLayoutLimit = {"layout", 0, kMaxLayoutBytes,
                                 "a layout's regions fit the emulator's 1 GiB of memory for layouts, two hex digits "
                                 "a byte, with 1 MiB for the rest of its text"};
const InputLimit kImageLimit = {"image", 1, host::kFlashSize,
                                "the image goes into a firmware file in the emulated flash's 16 MiB (16777216 "
                                "bytes)",
                                "an empty file holds no image"};
const InputLimit kBootCodeLimit = {"boot code", 1, 16ull << 20,
                                   "its loadable bytes fill at most the ROM's last 64 KiB, and 16 MiB (16777216 "
                                   "bytes) leaves room for its symbols",
                                   "an empty file holds no boot code"};
const InputLimit kRomLimit = {"board ROM", BOARD_ROM_SIZE, BOARD_ROM_SIZE, "the board's ROM is 256 KiB"};
const InputLimit kFlashImageLimit = {"flash image", FLASH_SIZE, FLASH_SIZE, "a board's flash is 4 MiB"};
const InputLimit kSlotVolumeLimit = {"volume", 1, FLASH_SLOT_SIZE, "a slot holds 1 MiB (1048576 bytes)",
                                     "an empty file holds no volume"};
// Wider than kSlotVolumeLimit: a capsule larger than one slot passes this check.
const InputLimit kOfferedCapsuleLimit = {"capsule", 1, BOARD_CAPSULE_MAX_BYTES,
                                         "the board takes up capsules of up to 2 MiB (2097152 bytes), twice a slot",
                                         "an empty file holds no capsule"};
// This ceiling and the next are round figures well above the expected size, tied to no constant of
// the board or the flash.
const InputLimit kLinkMapLimit = {"link map", 1, 64ull << 20,
                                  "a map of the image names a few thousand symbols; 64 MiB (67108864 bytes) is "
                                  "read at most",
                                  "an empty file names no routine"};
const InputLimit kFootprintReportLimit = {"footprint report", 1, 1ull << 20,
                                          "a report is a line per figure; 1 MiB (1048576 bytes) is read at most",
                                          "an empty file holds no figure"};

}  // namespace tools
