// Booting the module as the firmware does: its firmware file in a volume in
// flash, the image executing in place (rebased for its flash address), entered
// by the Foundation; then the file loader installed, which makes the module
// shadow itself into memory. pei-host's boot and other tools build on this.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "host/FileLoader.h"
#include "host/ModuleImage.h"
#include "host/Platform.h"

namespace host {

// CapsulePpi's GUID, DD66725F-5EF0-44F6-913F-EB032DAC6859.
extern const EFI_GUID kCapsulePpiGuid;

typedef EFI_STATUS(EFIAPI *MODULE_ENTRY_POINT)(VOID *FileHeader, EFI_PEI_SERVICES **PeiServices);

// The module in flash.
class FlashModule {
 public:
  // Builds a volume holding the firmware file FfsFile, rebases its image for
  // kFlashBase and places the volume in P's flash. Null with a reason when
  // the file is not one whole firmware file (CheckWholeFfsFile), is refused
  // or does not fit.
  static std::unique_ptr<FlashModule> Place(Platform &P, const std::vector<uint8_t> &FfsFile, std::string *Error);
  // Place() with the firmware file read from FfsPath.
  static std::unique_ptr<FlashModule> PlaceFile(Platform &P, const std::string &FfsPath, std::string *Error);

  // Enters the flash image's _ModuleEntryPoint(FileHeader, Services) as the
  // Foundation does, and returns its status.
  EFI_STATUS Enter();

  // The image executing in place, for its exports.
  const ModuleImage &Image() const { return *Image_; }
  // The module's firmware file in flash, the entry point's first argument.
  void *FileHeader() const { return PhysicalMemory::At(FileHeader_); }
  uint32_t VolumeSize() const { return VolumeSize_; }

 private:
  FlashModule(Platform &P, uint32_t FileHeader, uint32_t VolumeSize, std::unique_ptr<ModuleImage> Image)
      : P_(P), FileHeader_(FileHeader), VolumeSize_(VolumeSize), Image_(std::move(Image)) {}
  Platform &P_;
  uint32_t FileHeader_;
  uint32_t VolumeSize_;
  std::unique_ptr<ModuleImage> Image_;
};

struct BootOptions {
  std::string FfsPath;           // empty: DefaultFfsPath()
  std::vector<uint8_t> FfsFile;  // the firmware file already read; empty: read from FfsPath
  EFI_BOOT_MODE BootMode = BOOT_WITH_FULL_CONFIGURATION;
  bool InstallFileLoader = true;
};

struct BootResult {
  std::unique_ptr<FlashModule> Flash;
  EFI_STATUS EntryStatus = EFI_NOT_READY;
  std::unique_ptr<FileLoader> Loader;  // installed into the Platform, once reached
  std::unique_ptr<ModuleImage> Copy;   // the memory copy, once shadowed
};

// Boots the module on P: flash, entry, CapsulePei published from flash, then
// (unless told not to) the file loader installed into P, which *Result keeps
// (it must outlive P's use of it), after which CapsulePpi must be
// published from the memory copy, or on S3 resume still from flash. Writes a
// short readable log to Log. False with a one-line reason in *Error when any
// step does not do what it should; *Result holds what was reached.
bool BootModule(Platform &P, const BootOptions &Options, BootResult *Result, std::ostream &Log, std::string *Error);

}  // namespace host
