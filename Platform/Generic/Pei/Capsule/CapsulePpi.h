// CapsulePpi: the module's published interface, four services in slot order.
#pragma once

#include "support/PeiServices.h"

// Slot 0: gathers the capsule into the caller's range (read and rewritten).
typedef EFI_STATUS(EFIAPI *CAPSULE_COALESCE)(EFI_PEI_SERVICES **PeiServices, VOID **MemoryBase, UINTN *MemorySize);
// Slot 1: tells whether a capsule update is pending.
typedef EFI_STATUS(EFIAPI *CHECK_CAPSULE_UPDATE)(EFI_PEI_SERVICES **PeiServices);
// Slot 2: copies a gathered capsule into pages and describes it in a HOB.
typedef EFI_STATUS(EFIAPI *CAPSULE_CREATE_STATE)(EFI_PEI_SERVICES **PeiServices, VOID *CapsuleBase);
// Slot 3: checks a gathered capsule's signature trailer.
typedef EFI_STATUS(EFIAPI *CAPSULE_AUTHENTICATE)(EFI_PEI_SERVICES **PeiServices, VOID *Capsule, UINT32 Size);

struct CAPSULE_PPI {
  CAPSULE_COALESCE CapsuleCoalesce;
  CHECK_CAPSULE_UPDATE CheckCapsuleUpdate;
  CAPSULE_CREATE_STATE CapsuleCreateState;
  CAPSULE_AUTHENTICATE CapsuleAuthenticate;
};
static_assert(sizeof(CAPSULE_PPI) == 16);
static_assert(OFFSET_OF(CAPSULE_PPI, CheckCapsuleUpdate) == 4);
static_assert(OFFSET_OF(CAPSULE_PPI, CapsuleAuthenticate) == 12);

extern "C" {

extern const EFI_GUID CapsulePpiGuid;  // DD66725F-5EF0-44F6-913F-EB032DAC6859

}  // extern "C"
