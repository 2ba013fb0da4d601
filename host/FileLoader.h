// The platform's file-loader PPI, the Framework EFI_PEI_FV_FILE_LOADER_PPI
// (GUID 7E1F0D85-04FF-4BB2-866A-31A2996A48A8). Its FvLoadFile finds the PE32
// section of the firmware file it is given, loads the image into fresh pages
// made executable, applies the base relocations, and returns base, size and
// entry point. A Platform owns one (Platform::InstallFileLoader).
#pragma once

#include <string>
#include <vector>

#include "host/Platform.h"
#include "support/FileLoaderPpi.h"

namespace host {

class FileLoader {
 public:
  explicit FileLoader(Platform &Owner);
  FileLoader(const FileLoader &) = delete;
  FileLoader &operator=(const FileLoader &) = delete;

  const EFI_PEI_PPI_DESCRIPTOR *Descriptor() const { return &Descriptor_; }
  const void *Ppi() const { return &Block_.Ppi; }

  // FvLoadFile's work, after fault injection: the status it returns.
  EFI_STATUS Load(const void *FileHeader, EFI_PHYSICAL_ADDRESS *ImageAddress, UINT64 *ImageSize,
                  EFI_PHYSICAL_ADDRESS *EntryPoint);

  const std::vector<LoadedImage> &Loads() const { return Loads_; }
  const std::string &LastError() const { return LastError_; }
  Platform &Owner() { return Owner_; }
  static FileLoader *FromPpi(void *Ppi);

 private:
  EFI_STATUS Refuse(EFI_STATUS Status, const std::string &Reason);

  struct PpiBlock {
    EFI_PEI_FV_FILE_LOADER_PPI Ppi;  // first: the PPI's address is the block's
    FileLoader *Self;
  };
  Platform &Owner_;
  PpiBlock Block_;
  EFI_PEI_PPI_DESCRIPTOR Descriptor_;
  std::vector<LoadedImage> Loads_;
  std::string LastError_;
};

}  // namespace host
