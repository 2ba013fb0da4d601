// The read-only variable PPI, a contract of the platform: another module
// provides it, this module reads "CapsuleUpdateData" through it, and the
// emulator serves it (host/platform/EmulatedVariablePpi). Only GetVariable is used.
#pragma once

#include "support/PeiServices.h"

// 3CDC90C6-13FB-4A75-9E79-59E9DD78B9FA. The value, for code that does not link
// the module (the emulator); the module's descriptors point at
// ReadOnlyVariablePpiGuid, which holds it.
constexpr EFI_GUID READ_ONLY_VARIABLE_PPI_GUID = {
    0x3CDC90C6, 0x13FB, 0x4A75, {0x9E, 0x79, 0x59, 0xE9, 0xDD, 0x78, 0xB9, 0xFA}};

// Member 0 of the PPI. DataSize is in bytes, in and out.
typedef EFI_STATUS(EFIAPI *EFI_PEI_GET_VARIABLE)(EFI_PEI_SERVICES **PeiServices, const CHAR16 *VariableName,
                                                 const EFI_GUID *VendorGuid, UINT32 *Attributes, UINTN *DataSize,
                                                 VOID *Data);

struct EFI_PEI_READ_ONLY_VARIABLE_PPI {
  EFI_PEI_GET_VARIABLE GetVariable;
};
static_assert(OFFSET_OF(EFI_PEI_READ_ONLY_VARIABLE_PPI, GetVariable) == 0);

extern "C" {

// Defined by the module (CapsuleDescriptors.cpp) as READ_ONLY_VARIABLE_PPI_GUID.
extern const EFI_GUID ReadOnlyVariablePpiGuid;

}  // extern "C"
