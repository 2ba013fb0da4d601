// The PI read-only variable PPI (EFI_PEI_READ_ONLY_VARIABLE2_PPI), a contract
// of a platform built to PI: another module provides it. Unlike the read-only
// variable PPI the module asks for, its members take the PPI's own address,
// not the PEI services. The PI adapter (Platform/Generic/Pei/PiAdapter) serves
// the module's PPI over it; the emulator and the board serve it in their
// PI-only mode.
#pragma once

#include "support/PeiServices.h"

// 2AB86EF5-ECB5-4134-B556-3854CA1FE1B4.
constexpr EFI_GUID PEI_READ_ONLY_VARIABLE2_PPI_GUID = {
    0x2AB86EF5, 0xECB5, 0x4134, {0xB5, 0x56, 0x38, 0x54, 0xCA, 0x1F, 0xE1, 0xB4}};

struct EFI_PEI_READ_ONLY_VARIABLE2_PPI;

// Reads the variable VariableName (NUL-terminated UCS-2) of vendor
// VariableGuid into Data, *DataSize bytes there, in and out; *Attributes
// when Attributes is not null. EFI_SUCCESS; EFI_NOT_FOUND; EFI_BUFFER_TOO_SMALL
// with *DataSize set to the size needed; EFI_INVALID_PARAMETER (a null name,
// GUID or size, or a null Data with room); EFI_DEVICE_ERROR (the store could
// not be read).
typedef EFI_STATUS(EFIAPI *EFI_PEI_GET_VARIABLE2)(const EFI_PEI_READ_ONLY_VARIABLE2_PPI *This,
                                                  const CHAR16 *VariableName, const EFI_GUID *VariableGuid,
                                                  UINT32 *Attributes, UINTN *DataSize, VOID *Data);

// Steps through the variables: given the name (in a buffer of
// *VariableNameSize bytes) and GUID of one, or an empty name to start, writes
// the next one's. EFI_SUCCESS; EFI_NOT_FOUND after the last;
// EFI_BUFFER_TOO_SMALL with *VariableNameSize set to the size needed;
// EFI_INVALID_PARAMETER; EFI_DEVICE_ERROR.
typedef EFI_STATUS(EFIAPI *EFI_PEI_GET_NEXT_VARIABLE_NAME2)(const EFI_PEI_READ_ONLY_VARIABLE2_PPI *This,
                                                            UINTN *VariableNameSize, CHAR16 *VariableName,
                                                            EFI_GUID *VariableGuid);

struct EFI_PEI_READ_ONLY_VARIABLE2_PPI {
  EFI_PEI_GET_VARIABLE2 GetVariable;
  EFI_PEI_GET_NEXT_VARIABLE_NAME2 NextVariableName;
};
static_assert(sizeof(EFI_PEI_READ_ONLY_VARIABLE2_PPI) == 8);
static_assert(OFFSET_OF(EFI_PEI_READ_ONLY_VARIABLE2_PPI, GetVariable) == 0);
static_assert(OFFSET_OF(EFI_PEI_READ_ONLY_VARIABLE2_PPI, NextVariableName) == 4);
