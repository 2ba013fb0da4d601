// Every kind of file the tools read and how much of it they take: the one
// table of input bounds (the README's "Inputs and exit codes of every tool"
// shows it). Each is read through tools::ReadInput or tools::OpenInput, which
// judge a named file's size before reading it and read a stream no further
// than the bound and a byte.
#pragma once

#include <cstdint>

#include "tools/common/InputFile.h"

namespace tools {

// A PEM RSA-2048 key is under 2 KiB even as a private key; 64 KiB leaves room
// for comments and chains without letting a wrong file be read whole.
constexpr uint64_t kMaxKeyFileBytes = 64ull << 10;
// A capsule is at most 256 MiB. Scattered for replay, its pages and a range
// three times its size must fit the emulator's 1 GiB of memory for tests and
// tools, and every size fits the module's 32-bit sizes.
constexpr uint64_t kMaxCapsuleBytes = 256ull << 20;
// A layout's regions lie in the emulator's first 1 GiB, two hex digits a
// byte: 2 GiB of hex, and 1 MiB for the JSON around it.
constexpr uint64_t kMaxLayoutBytes = (2ull << 30) + (1ull << 20);
// The hand-off copies the capsule into pages of the platform's 160 MiB page
// area (the emulator's and the board's alike), where the module's own shadow
// copy and the Foundation's allocations take less than 1 MiB: a capsule of
// more bytes than this cannot be handed off.
constexpr uint64_t kMaxHandOffCapsuleBytes = (160ull << 20) - (1ull << 20);

extern const InputLimit kKeyFileLimit;          // capsule-tool, pei-host, capsule-board --key: 1 byte to 64 KiB
extern const InputLimit kPinFileLimit;          // capsule-tool sign --pin-file, a URI's pin-source: 1 to 256 bytes
extern const InputLimit kSignatureLimit;        // capsule-tool --signature: exactly 256 bytes
extern const InputLimit kCapsuleLimit;          // capsule-tool verify, inspect, scatter: up to 256 MiB
extern const InputLimit kVolumeLimit;           // capsule-tool sign FV: 1 byte to 256 MiB less the trailer
extern const InputLimit kPayloadLimit;          // capsule-tool volume --payload: up to 16 MiB less 25 bytes
extern const InputLimit kDigestInputLimit;      // capsule-tool digest FILE: any size, streamed
extern const InputLimit kSignedFileLimit;       // capsule-tool verify-signature FILE: any size, streamed
extern const InputLimit kMainJobCapsuleLimit;   // pei-host and capsule-board run --capsule: 1 byte to 64 MiB
extern const InputLimit kFirmwareFileLimit;     // pei-host --ffs, mkrom --ffs, footprint --ffs: 1 byte to 16 MiB
extern const InputLimit kLayoutLimit;           // pei-host and capsule-board replay LAYOUT: 2 GiB and 1 MiB
extern const InputLimit kImageLimit;            // mkffs IMAGE, footprint --image, verify and inspect: 16 MiB
extern const InputLimit kBootCodeLimit;         // mkrom --boot: 1 byte to 16 MiB
extern const InputLimit kRomLimit;              // the board's ROM for capsule-board run and flash: exactly 256 KiB
extern const InputLimit kFlashImageLimit;       // capsule-board show FLASH: exactly 4 MiB
extern const InputLimit kSlotVolumeLimit;       // capsule-board flash --volume: 1 byte to 1 MiB
extern const InputLimit kOfferedCapsuleLimit;   // capsule-board update CAPSULE: 1 byte to 2 MiB
extern const InputLimit kLinkMapLimit;          // footprint --map: 1 byte to 64 MiB
extern const InputLimit kFootprintReportLimit;  // footprint --baseline: 1 byte to 1 MiB

}  // namespace tools
