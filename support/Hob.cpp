#include "support/Hob.h"

#include "support/Memory.h"

extern "C" {

EFI_STATUS FindGuidHob(VOID *const *HobList, const EFI_GUID *Guid, VOID **Data, UINTN *Size) {
  const UINT8 *Hob = static_cast<const UINT8 *>(*HobList);
  for (;;) {
    const EFI_HOB_GENERIC_HEADER *Header = reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(Hob);
    // The list may come from another module: a HOB too short for its own
    // header would never move the walk on, and a GUID HOB too short for its
    // name has no data to report. Either ends the walk.
    if (Header->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST || Header->HobLength < sizeof(EFI_HOB_GENERIC_HEADER)) {
      return EFI_NOT_FOUND;
    }
    if (Header->HobType == EFI_HOB_TYPE_GUID_EXTENSION && Header->HobLength < sizeof(EFI_HOB_GUID_TYPE)) {
      return EFI_NOT_FOUND;
    }
    if (Header->HobType == EFI_HOB_TYPE_GUID_EXTENSION &&
        CompareBuffers(&reinterpret_cast<const EFI_HOB_GUID_TYPE *>(Hob)->Name, Guid, sizeof(EFI_GUID)) == 0) {
      *Data = const_cast<UINT8 *>(Hob) + sizeof(EFI_HOB_GUID_TYPE);
      if (Size != nullptr) {
        *Size = Header->HobLength - sizeof(EFI_HOB_GUID_TYPE);
      }
      return EFI_SUCCESS;
    }
    Hob += Header->HobLength;
  }
}

}  // extern "C"
