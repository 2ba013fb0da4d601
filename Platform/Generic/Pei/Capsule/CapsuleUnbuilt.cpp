// Services of CapsulePpi that are not built yet answer EFI_UNSUPPORTED, so that
// the table is complete and a caller gets a clear status.
#include "Platform/Generic/Pei/Capsule/CapsuleServices.h"

extern "C" {

EFI_STATUS EFIAPI CapsuleCreateState(EFI_PEI_SERVICES **PeiServices, VOID *CapsuleBase) {
  (VOID) PeiServices;
  (VOID) CapsuleBase;
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI CapsuleAuthenticate(EFI_PEI_SERVICES **PeiServices, VOID *Capsule, UINT32 Size) {
  (VOID) PeiServices;
  (VOID) Capsule;
  (VOID) Size;
  return EFI_UNSUPPORTED;
}

}  // extern "C"
