// A firmware volume's header judged as the board judges a slot: the "_FVH"
// signature, a HeaderLength that holds the fixed header and a block map and
// lies inside the volume, the 16-bit checksum over HeaderLength bytes, and an
// FvLength that fits the room the volume has. Nothing past the header is read.
#pragma once

#include "support/Base.h"

constexpr UINT32 VOLUME_HEADER_FIXED_BYTES = 56;  // up to the block map
// The fixed header, one block-map entry and the map's {0, 0} terminator.
constexpr UINT32 VOLUME_HEADER_MINIMUM_BYTES = VOLUME_HEADER_FIXED_BYTES + 16;

// Why a volume does not hold, by the first check it fails.
constexpr UINT8 VOLUME_FAULT_NONE = 0;
constexpr UINT8 VOLUME_FAULT_SIGNATURE = 1;      // no "_FVH" at offset 40, or too few bytes for a header
constexpr UINT8 VOLUME_FAULT_HEADER_LENGTH = 2;  // HeaderLength too short, not a multiple of 8, or past FvLength
constexpr UINT8 VOLUME_FAULT_CHECKSUM = 3;       // the header's 16-bit words do not sum to 0
constexpr UINT8 VOLUME_FAULT_TOO_LARGE = 4;      // FvLength exceeds the room

extern "C" {

// Judges the volume whose first Available bytes are at Volume, to fit Room
// bytes (Available may be less than FvLength: only the header is read).
// Returns VOLUME_FAULT_NONE when it holds; *FvLength is set to the header's
// FvLength whenever the signature holds, 0 otherwise.
UINT8 VolumeHeaderFault(const UINT8 *Volume, UINT64 Available, UINT64 Room, UINT64 *FvLength);

// One sentence on Fault, for reports ("the volume header's checksum fails").
const char *VolumeFaultText(UINT8 Fault);

}  // extern "C"
