// A firmware volume's header judged as the board judges a slot: by the
// platform core's walker (FvCheckHeader, platform-core/FirmwareFileSystem.h),
// its faults put in the few kinds a slot's report names. Nothing past the
// header is read.
#pragma once

#include "support/Base.h"

// Why a volume does not hold, by the first check it fails.
constexpr UINT8 VOLUME_FAULT_NONE = 0;
constexpr UINT8 VOLUME_FAULT_SIGNATURE = 1;      // no "_FVH" at offset 40, or too few bytes for a header
constexpr UINT8 VOLUME_FAULT_HEADER_LENGTH = 2;  // HeaderLength too short, not a multiple of 8, or past FvLength
constexpr UINT8 VOLUME_FAULT_CHECKSUM = 3;       // the header's 16-bit words do not sum to 0
constexpr UINT8 VOLUME_FAULT_TOO_LARGE = 4;      // FvLength exceeds the room
constexpr UINT8 VOLUME_FAULT_LAYOUT = 5;         // zero vector, file system, revision, block map or extended header

extern "C" {

// Judges the volume whose first Available bytes are at Volume, to fit Room
// bytes (Available may be less than FvLength: only the header is read), by
// the first check it fails. Returns VOLUME_FAULT_NONE when it holds;
// *FvLength is set to the header's FvLength whenever the signature holds, 0
// otherwise.
UINT8 VolumeHeaderFault(const UINT8 *Volume, UINT64 Available, UINT64 Room, UINT64 *FvLength);

// One sentence on Fault, for reports ("the volume header's checksum fails").
const char *VolumeFaultText(UINT8 Fault);

}  // extern "C"
