// The emulator's file-loader PPI (support/FileLoaderPpi.h). FvLoadFile finds
// the PE32 section of the firmware file it is given, loads the image into
// fresh pages made executable, applies the base relocations, and returns base,
// size and entry point.
//
// Like every PPI the emulator provides in place of another module (each named
// Emulated...Ppi for the contract in support/ it serves): an object of its own
// that holds its PPI structure and descriptor, made for a Platform and
// installed into its PPI database by the code that wants it; its member is served through Platform::Serve under a
// Service of its own (Service::FvLoadFile), so fault injection answers it.
// It is installed on demand (Install), since installing it is what makes the
// module shadow itself. On a PI platform (PlatformKind::Pi) it offers PI's
// load-file PPI (support/LoadFilePpi.h) in its place, the same loader behind
// LoadFile, which the PI adapter turns into the module's file loader.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/platform/Platform.h"
#include "support/FileLoaderPpi.h"
#include "support/LoadFilePpi.h"

namespace host {

// An image that FvLoadFile loaded.
struct LoadedImage {
  uint32_t FileHeader;
  uint32_t Base;
  uint32_t Size;
  uint32_t EntryPoint;
};

class EmulatedFileLoaderPpi {
 public:
  // P must outlive the loader; the loader must stay while P can reach its PPI.
  explicit EmulatedFileLoaderPpi(Platform &P, PlatformKind Kind = PlatformKind::Framework);
  EmulatedFileLoaderPpi(const EmulatedFileLoaderPpi &) = delete;
  EmulatedFileLoaderPpi &operator=(const EmulatedFileLoaderPpi &) = delete;

  // Installs the PPI into the Platform, which runs the notifications
  // registered for it; InstallPpi's status. It may be installed again.
  EFI_STATUS Install();

  const EFI_PEI_PPI_DESCRIPTOR *Descriptor() const { return &Descriptor_; }
  const void *Ppi() const { return Descriptor_.Ppi; }
  // Every image loaded, in order.
  const std::vector<LoadedImage> &LoadedImages() const { return Loads_; }
  // Why the last FvLoadFile refused its file (empty after a success).
  const std::string &LastLoadError() const { return LastError_; }

 private:
  EMULATOR_ENTRY static EFI_STATUS EFIAPI FvLoadFile(VOID *This, VOID *FileHeader, EFI_PHYSICAL_ADDRESS *ImageAddress,
                                                     UINT64 *ImageSize, EFI_PHYSICAL_ADDRESS *EntryPoint);
  // FvLoadFile's work, once fault injection has let the call through.
  // PI's LoadFile: FvLoadFile's work, and an AuthenticationState of 0 (the
  // emulator authenticates no file).
  EMULATOR_ENTRY static EFI_STATUS EFIAPI LoadFile(const EFI_PEI_LOAD_FILE_PPI *This, EFI_PEI_FILE_HANDLE FileHandle,
                                                   EFI_PHYSICAL_ADDRESS *ImageAddress, UINT64 *ImageSize,
                                                   EFI_PHYSICAL_ADDRESS *EntryPoint, UINT32 *AuthenticationState);
  EFI_STATUS Load(const void *FileHeader, EFI_PHYSICAL_ADDRESS *ImageAddress, UINT64 *ImageSize,
                  EFI_PHYSICAL_ADDRESS *EntryPoint);
  EFI_STATUS Refuse(EFI_STATUS Status, const std::string &Reason);

  struct PpiBlock {
    EFI_PEI_FV_FILE_LOADER_PPI Ppi;  // first: the PPI's address, This, is the block's
    EmulatedFileLoaderPpi *Self;
  };
  struct PiBlock {
    EFI_PEI_LOAD_FILE_PPI Ppi;  // first, as above
    EmulatedFileLoaderPpi *Self;
  };
  Platform &P_;
  PpiBlock Block_;
  PiBlock PiBlock_;
  EFI_PEI_PPI_DESCRIPTOR Descriptor_;
  std::vector<LoadedImage> Loads_;
  std::string LastError_;
};

}  // namespace host
