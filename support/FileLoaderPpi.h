// The file-loader PPI of the Framework, a contract of the platform: another
// module installs it once permanent memory is available, this module waits for
// it to shadow itself, and the emulator serves it (host/platform/EmulatedFileLoaderPpi).
// Only FvLoadFile, its first member, is used.
#pragma once

#include "support/PeiServices.h"

// 7E1F0D85-04FF-4BB2-866A-31A2996A48A8. The value, for code that does not link
// the module (the emulator); the module's notification points at
// FvFileLoaderPpiGuid, which holds it.
constexpr EFI_GUID FV_FILE_LOADER_PPI_GUID = {
    0x7E1F0D85, 0x04FF, 0x4BB2, {0x86, 0x6A, 0x31, 0xA2, 0x99, 0x6A, 0x48, 0xA8}};

// Loads the PE32 image of the firmware file at FileHeader into memory, relocated
// to run there, and returns its base, its size in bytes and its entry point.
// This is the PPI's own address.
typedef EFI_STATUS(EFIAPI *EFI_PEI_FV_LOAD_FILE)(VOID *This, VOID *FileHeader, EFI_PHYSICAL_ADDRESS *ImageAddress,
                                                 UINT64 *ImageSize, EFI_PHYSICAL_ADDRESS *EntryPoint);

struct EFI_PEI_FV_FILE_LOADER_PPI {
  EFI_PEI_FV_LOAD_FILE FvLoadFile;
};
static_assert(OFFSET_OF(EFI_PEI_FV_FILE_LOADER_PPI, FvLoadFile) == 0);

extern "C" {

// Defined by the module (Capsule.cpp) as FV_FILE_LOADER_PPI_GUID.
extern const EFI_GUID FvFileLoaderPpiGuid;

}  // extern "C"
