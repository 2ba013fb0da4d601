#include "support/Hob.h"

#include "support/Memory.h"

namespace {

constexpr UINT64 FOUR_GIB = 0x100000000ull;
// The PI rule: every HOB's length is a multiple of 8, so each header is aligned.
constexpr UINT16 HOB_LENGTH_GRANULE = 8;
static_assert(sizeof(EFI_HOB_GENERIC_HEADER) == HOB_LENGTH_GRANULE);

}  // namespace

extern "C" {

EFI_STATUS FindGuidHob(VOID *const *HobList, const EFI_GUID *Guid, VOID **Data, UINTN *Size) {
  // The list comes from other modules, and a decision may rest on what the
  // walk does not find: a HOB that cannot be stepped over exactly ends it as
  // malformed, never as a clean end. Addresses are held in 64 bits, so a step
  // that would run past 4 GiB is seen rather than wrapped to low memory.
  UINT64 At = reinterpret_cast<UINTN>(*HobList);
  for (;;) {
    if (At + sizeof(EFI_HOB_GENERIC_HEADER) > FOUR_GIB) {
      return EFI_VOLUME_CORRUPTED;
    }
    const EFI_HOB_GENERIC_HEADER *Header = reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(static_cast<UINTN>(At));
    if (Header->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) {
      return EFI_NOT_FOUND;
    }
    const UINT16 Length = Header->HobLength;
    if (Length < sizeof(EFI_HOB_GENERIC_HEADER) || Length % HOB_LENGTH_GRANULE != 0 || At + Length > FOUR_GIB) {
      return EFI_VOLUME_CORRUPTED;
    }
    // A GUID HOB shorter than its name is no match and no fault: its bytes
    // past its length belong to the next HOB.
    if (Header->HobType == EFI_HOB_TYPE_GUID_EXTENSION && Length >= sizeof(EFI_HOB_GUID_TYPE)) {
      const EFI_HOB_GUID_TYPE *GuidHob = reinterpret_cast<const EFI_HOB_GUID_TYPE *>(Header);
      if (CompareBuffers(&GuidHob->Name, Guid, sizeof(EFI_GUID)) == 0) {
        *Data = const_cast<EFI_HOB_GUID_TYPE *>(GuidHob + 1);
        if (Size != nullptr) {
          *Size = Length - sizeof(EFI_HOB_GUID_TYPE);
        }
        return EFI_SUCCESS;
      }
    }
    At += Length;
  }
}

}  // extern "C"
