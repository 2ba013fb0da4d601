// CapsuleCreateState: the gathered capsule copied into whole pages of its own
// and described by a capsule-volume HOB for the next boot phase.
#include "Platform/Generic/Pei/Capsule/CapsulePrivateData.h"
#include "Platform/Generic/Pei/Capsule/CapsuleServices.h"

namespace {

constexpr UINT32 PAGE_SIZE = 4096;
constexpr UINT64 PROCESSOR_ADDRESS_LIMIT = 0x100000000ull;  // a 32-bit processor reaches no further

}  // namespace

extern "C" {

EFI_STATUS EFIAPI CapsuleCreateState(EFI_PEI_SERVICES **PeiServices, VOID *CapsuleBase) {
  const CAPSULE_PRIVATE_DATA *Record = static_cast<const CAPSULE_PRIVATE_DATA *>(CapsuleBase);
  if (Record->Signature != CAPSULE_PRIVATE_DATA_SIGNATURE) {
    return EFI_VOLUME_CORRUPTED;
  }
  const UINT32 Size = Record->CapsuleSize;
  // Division first: Size + 4095 would wrap for sizes near 4 GiB.
  const UINTN Pages = Size / PAGE_SIZE + (Size % PAGE_SIZE != 0 ? 1 : 0);

  EFI_PHYSICAL_ADDRESS Copy = 0;
  EFI_STATUS Status = (*PeiServices)->AllocatePages(PeiServices, EfiBootServicesData, Pages, &Copy);
  if (Status != EFI_SUCCESS) {
    return Status;
  }
  // Pages the processor cannot address would take a truncated address: the
  // copy would land on memory nobody gave us.
  if (Copy >= PROCESSOR_ADDRESS_LIMIT || PROCESSOR_ADDRESS_LIMIT - Copy < Size) {
    return EFI_OUT_OF_RESOURCES;
  }
  (*PeiServices)
      ->CopyMem(reinterpret_cast<VOID *>(static_cast<UINTN>(Copy)),
                static_cast<const UINT8 *>(CapsuleBase) + sizeof(*Record), Size);

  EFI_HOB_UEFI_CAPSULE *Hob = nullptr;
  Status = (*PeiServices)
               ->CreateHob(PeiServices, EFI_HOB_TYPE_CV, sizeof(EFI_HOB_UEFI_CAPSULE), reinterpret_cast<VOID **>(&Hob));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // A warning that came without a HOB leaves nothing to describe the copy.
  if (Hob == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Hob->BaseAddress = Copy;
  Hob->Length = Record->CapsuleSize;
  return EFI_SUCCESS;
}

}  // extern "C"
