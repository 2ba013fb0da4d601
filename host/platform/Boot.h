// Booting the module as the firmware does: its firmware file in a volume in
// flash beside the PI adapter's, each image executing in place (rebased for
// its flash address), the volume's PEIMs dispatched by their dependency
// expressions; then the file loader installed, which makes the module shadow
// itself into memory. On a PI-only platform the Foundation installs PI's
// PPIs instead, and the adapter, dispatched once both are there, installs the
// module's. pei-host's boot and other tools build on this.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "host/platform/EmulatedFileLoaderPpi.h"
#include "host/platform/EmulatedVariablePpi.h"
#include "host/platform/ModuleImage.h"
#include "host/platform/Platform.h"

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
  // Place() with the PI adapter's firmware file AdapterFile (empty: none)
  // after the module's, both 32-byte aligned.
  static std::unique_ptr<FlashModule> Place(Platform &P, const std::vector<uint8_t> &FfsFile,
                                            const std::vector<uint8_t> &AdapterFile, std::string *Error);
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
  // The volume in flash, parsed, for the dispatcher.
  const FV_VOLUME &Volume() const { return Volume_; }
  // The module's file name.
  const EFI_GUID &Name() const { return Name_; }

 private:
  FlashModule(Platform &P, uint32_t FileHeader, uint32_t VolumeSize, std::unique_ptr<ModuleImage> Image)
      : P_(P), FileHeader_(FileHeader), VolumeSize_(VolumeSize), Image_(std::move(Image)) {}
  Platform &P_;
  uint32_t FileHeader_;
  uint32_t VolumeSize_;
  FV_VOLUME Volume_ = {};
  EFI_GUID Name_ = {};
  std::unique_ptr<ModuleImage> Image_;
};

struct BootOptions {
  std::string FfsPath;           // empty: DefaultFfsPath()
  std::vector<uint8_t> FfsFile;  // the firmware file already read; empty: read from FfsPath
  EFI_BOOT_MODE BootMode = BOOT_WITH_FULL_CONFIGURATION;
  bool InstallFileLoader = true;
  PlatformKind Kind = PlatformKind::Framework;
};

struct BootResult {
  std::unique_ptr<FlashModule> Flash;
  EFI_STATUS EntryStatus = EFI_NOT_READY;
  std::unique_ptr<EmulatedFileLoaderPpi> Loader;  // installed into the Platform, once reached
  std::unique_ptr<ModuleImage> Copy;              // the memory copy, once shadowed
  // On a PI-only platform, PI's read-only variable PPI, installed before the
  // dispatch (the adapter waits for it); the update path sets its variables.
  std::unique_ptr<EmulatedVariablePpi> Variables;
  DISPATCH_STATE Dispatch = {};  // what the dispatcher did with each PEIM of the volume
};

// Boots the module on P: flash (the module's file and the PI adapter's), the
// PEIMs dispatched, CapsulePei published from flash, then (unless told not
// to) the file loader installed into P, which *Result keeps (it must outlive
// P's use of it), and the PEIMs dispatched again, after which CapsulePpi must
// be published from the memory copy, or on S3 resume still from flash. On
// PlatformKind::Pi the loader is PI's load-file PPI, PI's read-only variable
// PPI is installed first, and the adapter must have been dispatched with the
// loader and entered with success; otherwise it must not run. Writes a
// short readable log to Log. False with a one-line reason in *Error when any
// step does not do what it should; *Result holds what was reached.
bool BootModule(Platform &P, const BootOptions &Options, BootResult *Result, std::ostream &Log, std::string *Error);

}  // namespace host
