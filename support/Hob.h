// Lookup of a GUID-extension HOB in the HOB list.
#pragma once

#include "support/PeiServices.h"

extern "C" {

// Walks the HOB list from *HobList (which is not changed) to the first
// GUID-extension HOB (type 4) named Guid. On EFI_SUCCESS *Data is the HOB's
// address plus 24 and, when Size is not null, *Size its length less 24.
// Returns EFI_NOT_FOUND, outputs untouched, at the end HOB (type 0xFFFF) or at
// a malformed HOB: one shorter than its 8-byte header, or a GUID-extension HOB
// shorter than 24 bytes.
EFI_STATUS FindGuidHob(VOID *const *HobList, const EFI_GUID *Guid, VOID **Data, UINTN *Size);

}  // extern "C"
