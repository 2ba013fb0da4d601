// The PI load-file PPI (EFI_PEI_LOAD_FILE_PPI), a contract of a platform built
// to PI: its Foundation installs it to load a PEIM's image out of its firmware
// file. The PI adapter (Platform/Generic/Pei/PiAdapter) serves the module's
// file-loader PPI over it; the emulator and the board serve it in their
// PI-only mode.
#pragma once

#include "support/PeiServices.h"

// B9E0ABFE-5979-4914-977F-6DEE78C278A6.
constexpr EFI_GUID PEI_LOAD_FILE_PPI_GUID = {
    0xB9E0ABFE, 0x5979, 0x4914, {0x97, 0x7F, 0x6D, 0xEE, 0x78, 0xC2, 0x78, 0xA6}};

struct EFI_PEI_LOAD_FILE_PPI;

// A firmware file as PI names it to its services: the address of its header.
typedef VOID *EFI_PEI_FILE_HANDLE;

// Loads the image of the firmware file FileHandle and returns its base, its
// size in bytes and its entry point, and in *AuthenticationState the
// platform's verdict on the file (0: none). This is the PPI's own address.
// EFI_SUCCESS; EFI_WARN_BUFFER_TOO_SMALL (loaded, yet the heap fell short);
// EFI_OUT_OF_RESOURCES; EFI_LOAD_ERROR (no image it supports);
// EFI_INVALID_PARAMETER (not a file, or EntryPoint null); EFI_UNSUPPORTED
// (the image needs relocations or is not memory mapped).
typedef EFI_STATUS(EFIAPI *EFI_PEI_LOAD_FILE)(const EFI_PEI_LOAD_FILE_PPI *This, EFI_PEI_FILE_HANDLE FileHandle,
                                              EFI_PHYSICAL_ADDRESS *ImageAddress, UINT64 *ImageSize,
                                              EFI_PHYSICAL_ADDRESS *EntryPoint, UINT32 *AuthenticationState);

struct EFI_PEI_LOAD_FILE_PPI {
  EFI_PEI_LOAD_FILE LoadFile;
};
static_assert(sizeof(EFI_PEI_LOAD_FILE_PPI) == 4);
static_assert(OFFSET_OF(EFI_PEI_LOAD_FILE_PPI, LoadFile) == 0);
