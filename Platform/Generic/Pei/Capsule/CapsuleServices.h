// The four services of CapsulePpi, in slot order.
#pragma once

#include "Platform/Generic/Pei/Capsule/CapsulePpi.h"

extern "C" {

// Slot 0: gathers the capsule that "CapsuleUpdateData" describes behind a
// "CapD" header near the top of the caller's range. On EFI_SUCCESS *MemoryBase
// holds the header's address and *MemorySize the gathered size.
EFI_STATUS EFIAPI CapsuleCoalesce(EFI_PEI_SERVICES **PeiServices, VOID **MemoryBase, UINTN *MemorySize);

// Slot 1: EFI_SUCCESS when "CapsuleUpdateData" exists and can be read, else EFI_NOT_FOUND.
EFI_STATUS EFIAPI CheckCapsuleUpdate(EFI_PEI_SERVICES **PeiServices);

// Slot 2: copies the gathered capsule behind CapsuleBase's "CapD" header into
// fresh pages and creates the capsule-volume HOB that describes them.
EFI_STATUS EFIAPI CapsuleCreateState(EFI_PEI_SERVICES **PeiServices, VOID *CapsuleBase);

// Slot 3: checks the signature trailer of the gathered capsule at Capsule
// (Size bytes, the optional "CapD" header included).
EFI_STATUS EFIAPI CapsuleAuthenticate(EFI_PEI_SERVICES **PeiServices, VOID *Capsule, UINT32 Size);

}  // extern "C"
