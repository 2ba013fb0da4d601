// PI firmware volumes and files as the board's ROM holds them (FFS2, erase
// polarity 1): finding the module's PEIM file in the volume and the PE32
// section inside a file. Every size is checked against what lies around it.
#pragma once

#include "support/Base.h"

constexpr UINT8 FV_FILE_TYPE_PEIM = 0x06;
constexpr UINT8 SECTION_PE32 = 0x10;

// The first PEIM file of the volume at Volume (at most Limit bytes), with its
// header checksum valid; null when there is none or the volume is malformed.
const UINT8 *FindPeimFile(const UINT8 *Volume, UINT32 Limit);

// The first PE32 section of the firmware file at File; false when it has none
// or a section runs past the file. *Data and *Size: the section's contents.
bool FindPe32Section(const UINT8 *File, const UINT8 **Data, UINT32 *Size);
