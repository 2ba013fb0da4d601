// Lookup of a GUID-extension HOB in the HOB list.
#pragma once

#include "support/PeiServices.h"

extern "C" {

// Walks the HOB list from *HobList (not null; the pointer is not changed) to
// the first GUID-extension HOB (type 4) of at least 24 bytes named Guid, and
// reads nothing beyond the HOBs it walks. On EFI_SUCCESS *Data is the HOB's
// address plus 24 and, when Size is not null, *Size its length less 24.
// A GUID-extension HOB of 8 to 23 bytes has no room for a name and is stepped
// over by its length. Outputs are untouched on every other result:
//   EFI_NOT_FOUND         the walk reached the end HOB (type 0xFFFF, whatever
//                         its length), a clean end;
//   EFI_VOLUME_CORRUPTED  the list is malformed before either: a HOB whose
//                         8-byte header or whose HobLength bytes do not lie
//                         wholly below 4 GiB, or whose HobLength is below 8 or
//                         not a multiple of 8.
EFI_STATUS FindGuidHob(VOID *const *HobList, const EFI_GUID *Guid, VOID **Data, UINTN *Size);

}  // extern "C"
