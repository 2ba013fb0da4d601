/*
 * Places a module's firmware file in emulated flash, boots it and checks each stage.
 * FlashModule::Place checks, builds, rebases and parses a volume in ordinary memory before it goes
 * into flash. BootModule then dispatches the volume's PEIMs, confirms that CapsulePpi comes from
 * the flash image, installs the file loader and dispatches again. The move to memory is proved by
 * comparing descriptor addresses and the ImageShadowed flags of the two images. Errors travel as a
 * false or null result with the reason in *Error.
 */
#include "host/platform/Boot.h"

#include <cstdio>

#include "host/firmware/FileBytes.h"
#include "host/firmware/FirmwareVolume.h"
#include "host/platform/PhysicalMemory.h"

namespace host {

const EFI_GUID kCapsulePpiGuid = {0xDD66725F, 0x5EF0, 0x44F6, {0x91, 0x3F, 0xEB, 0x03, 0x2D, 0xAC, 0x68, 0x59}};

namespace {

std::string Hex(uint64_t Value) {
  // Eight digits is a minimum: a full 64-bit value takes 2 + 16 characters and the terminator, 19
  // in all, which fits.
  char Text[24];
  std::snprintf(Text, sizeof(Text), "0x%08llX", static_cast<unsigned long long>(Value));
  return Text;
}

std::string Hex(const void *Address) { return Hex(reinterpret_cast<uintptr_t>(Address)); }

const char *BootModeName(EFI_BOOT_MODE Mode) {
  switch (Mode) {
    case BOOT_WITH_FULL_CONFIGURATION:
      return "full configuration";
    case BOOT_ON_S3_RESUME:
      return "S3 resume";
    case BOOT_ON_FLASH_UPDATE:
      return "flash update";
    default:
      return "other";
  }
}

// Returns false so that a failing check can set the reason and leave in one statement.
bool Fail(std::string *Error, const std::string &Reason) {
  *Error = Reason;
  return false;
}

}  // namespace

std::unique_ptr<FlashModule> FlashModule::Place(Platform &P, const std::vector<uint8_t> &FfsFile, std::string *Error) {
  return Place(P, FfsFile, {}, Error);
}

std::unique_ptr<FlashModule> FlashModule::Place(Platform &P, const std::vector<uint8_t> &FfsFile,
                                                const std::vector<uint8_t> &AdapterFile, std::string *Error) {
  std::string Why;
  // Both files are checked before any size is computed from them, and Why is given a prefix that
  // tells which of the two was refused.
  if (!CheckWholeFfsFile(FfsFile, &Why)) {
    *Error = "the firmware file " + Why;
    return nullptr;
  }
  if (!AdapterFile.empty() && !CheckWholeFfsFile(AdapterFile, &Why)) {
    *Error = "the adapter's firmware file " + Why;
    return nullptr;
  }
  // Room for the header, a pad file and the module's file, in whole blocks,
  // and for the adapter's behind it with a pad file of its own.
  const uint64_t Needed =
      VolumeSizeForModule(FfsFile.size() + (AdapterFile.empty() ? 0 : AdapterFile.size() + 2 * kPe32DataAlignment));
  // The cast may cut off a huge Needed, but the comparison with kFlashSize comes first in the
  // condition below and keeps a cut value from reaching BuildVolume.
  const uint32_t VolumeSize = static_cast<uint32_t>(Needed);
  std::vector<VolumeFile> Files = {{FfsFile, kPe32DataAlignment}};
  if (!AdapterFile.empty()) {
    Files.push_back({AdapterFile, kPe32DataAlignment});
  }
  std::vector<uint8_t> Volume;
  std::vector<FvFileInfo> Parsed;
  // The order matters: the volume is built, rebased for its flash address, and only then parsed,
  // so Parsed describes the bytes that will go into flash. The size test sets no reason of its
  // own, hence the extra message inside.
  if (Needed > kFlashSize || !BuildVolume(Files, VolumeSize, &Volume, Error) ||
      !RebaseVolumeForExecuteInPlace(&Volume, kFlashBase, Error) ||
      !ParseVolume(Volume.data(), Volume.size(), &Parsed, Error)) {
    if (Needed > kFlashSize) {
      *Error = "the firmware file does not fit the flash";
    }
    return nullptr;
  }
  // The module's file is the first that is not a pad file.
  const FvFileInfo *Module = nullptr;
  // The module's file was put first in Files, so the first file that is not padding is the module
  // and not the adapter.
  for (const FvFileInfo &F : Parsed) {
    if (F.Type != kFvFileTypePad && Module == nullptr) {
      Module = &F;
    }
  }
  FvSectionInfo Section;
  if (Module == nullptr || !FindSection(Volume.data() + Module->Offset, Module->Size, kSectionPe32, &Section, Error)) {
    if (Module == nullptr) {
      *Error = "the volume holds no module file";
    }
    return nullptr;
  }
  // Flash is touched only after the volume has been built and its module and PE32 section found;
  // an earlier failure leaves P's flash as it was.
  if (!P.PlaceFlash(Volume, Error)) {
    return nullptr;
  }
  const uint32_t FileHeader = kFlashBase + Module->Offset;
  // Offsets add up from volume to file to section data: a file at 0x100 with its PE32 data 0x20
  // into it gives kFlashBase + 0x120.
  const uint32_t ImageBase = FileHeader + Section.DataOffset;
  // The size handed over is all the flash from ImageBase to its end, an upper bound and not the
  // image's own length.
  std::unique_ptr<ModuleImage> Image =
      ModuleImage::AtAddress(ImageBase, kFlashBase + P.FlashBytes() - ImageBase, Error);
  if (Image == nullptr) {
    return nullptr;
  }
  // The constructor is private, so std::make_unique could not call it.
  std::unique_ptr<FlashModule> Placed(new FlashModule(P, FileHeader, VolumeSize, std::move(Image)));
  Placed->Name_ = Module->Name;
  FV_REPORT Report;
  // Parses again at the flash address, because the dispatcher needs a volume described where it
  // executes, not in the local buffer.
  if (FvParseVolume(PhysicalMemory::At(kFlashBase), VolumeSize, &Placed->Volume_, &Report) != FV_FAULT::NONE) {
    *Error = "the volume in flash: " + FvFaultText(Report);
    return nullptr;
  }
  return Placed;
}

std::unique_ptr<FlashModule> FlashModule::PlaceFile(Platform &P, const std::string &FfsPath, std::string *Error) {
  std::vector<uint8_t> File;
  if (!ReadFileBytes(FfsPath, &File, Error)) {
    return nullptr;
  }
  std::unique_ptr<FlashModule> Module = Place(P, File, Error);
  // Only errors from Place get the path in front; a read error is passed on as ReadFileBytes
  // worded it.
  if (Module == nullptr) {
    *Error = FfsPath + ": " + *Error;
  }
  return Module;
}

// Calls the entry point directly, without evaluating the dependency expression; BootModule goes
// through the dispatcher instead.
EFI_STATUS FlashModule::Enter() {
  auto Entry = reinterpret_cast<MODULE_ENTRY_POINT>(PhysicalMemory::At(Image_->EntryPoint()));
  return Entry(FileHeader(), P_.Services());
}

namespace {

// The dispatch of the adapter's file, logged; on a PI platform, once PI's
// load-file PPI is there, it must have run and succeeded.
bool CheckAdapter(const BootOptions &Options, bool LoaderInstalled, const BootResult &Result, std::ostream &Log,
                  std::string *Error) {
  const PEIM_RECORD *Adapter = DispatchFind(Result.Dispatch, kPiAdapterFileGuid);
  if (Adapter == nullptr) {
    return Fail(Error, "the volume holds no PI adapter file");
  }
  // Not having run is an error only on a PI platform with the loader installed, where both awaited
  // PPIs are present. In the other cases it is the expected outcome and is merely logged.
  if (Adapter->State != PEIM_STATE::DISPATCHED) {
    if (Options.Kind == PlatformKind::Pi && LoaderInstalled) {
      return Fail(Error, "the PI adapter was not dispatched with PI's load-file and read-only variable PPIs installed");
    }
    Log << "PI adapter not dispatched: its expression waits for PI's load-file and read-only variable PPIs\n";
    return true;
  }
  Log << "PI adapter dispatched (" << Adapter->Order << "), its entry point returned "
      << StatusName(Adapter->EntryStatus) << "\n";
  // The adapter's expression should not hold on a framework platform, so having run there is a
  // failure whatever its entry point returned.
  if (Options.Kind != PlatformKind::Pi) {
    return Fail(Error, "the PI adapter ran on a platform with the module's own PPIs");
  }
  if (EFI_ERROR(Adapter->EntryStatus)) {
    return Fail(Error, "the PI adapter's entry point failed with " + StatusName(Adapter->EntryStatus));
  }
  return true;
}

}  // namespace

bool BootModule(Platform &P, const BootOptions &Options, BootResult *Result, std::ostream &Log, std::string *Error) {
  // Set before anything is dispatched, so that the PEIMs run under the requested boot mode.
  P.SetBootMode(Options.BootMode);
  const std::string FfsPath = Options.FfsPath.empty() ? DefaultFfsPath() : Options.FfsPath;
  std::vector<uint8_t> ModuleFile = Options.FfsFile;
  std::vector<uint8_t> AdapterFile;
  // A file given in Options.FfsFile skips the read, but the adapter's file is read on every boot,
  // whichever platform is chosen.
  if ((ModuleFile.empty() && !ReadFileBytes(FfsPath, &ModuleFile, Error)) ||
      !ReadFileBytes(DefaultAdapterFfsPath(), &AdapterFile, Error)) {
    return false;
  }
  if ((Result->Flash = FlashModule::Place(P, ModuleFile, AdapterFile, Error)) == nullptr) {
    *Error = FfsPath + ": " + *Error;
    return false;
  }
  const ModuleImage &Flash = Result->Flash->Image();
  Log << "platform: " << (Options.Kind == PlatformKind::Pi ? "PI-only (pi)" : "framework") << "\n";
  Log << "boot mode: " << Hex(Options.BootMode) << " (" << BootModeName(Options.BootMode) << ")\n";
  Log << "flash: volume at " << Hex(kFlashBase) << " (" << Result->Flash->VolumeSize()
      << " bytes, read-only), module file at " << Hex(Result->Flash->FileHeader()) << "\n";
  Log << "module runs in place from flash: image " << Hex(Flash.Base()) << "-" << Hex(Flash.Base() + Flash.Size() - 1)
      << ", entry " << Hex(Flash.EntryPoint()) << "\n";

  const auto *FlashDescriptor = static_cast<const EFI_PEI_PPI_DESCRIPTOR *>(Flash.Symbol("CapsulePpiDescriptor"));
  // Volatile, because module code can change the flag behind the compiler's back; the final check
  // must read memory again.
  const auto *FlashShadowed = static_cast<const volatile uint8_t *>(Flash.Symbol("ImageShadowed"));
  if (FlashDescriptor == nullptr || FlashShadowed == nullptr) {
    return Fail(Error, "the image does not export CapsulePpiDescriptor and ImageShadowed");
  }
  if (Options.Kind == PlatformKind::Pi) {
    // Comes before the first dispatch because the adapter's expression waits for it. Result owns
    // it, so it lives on after this function returns.
    Result->Variables = std::make_unique<EmulatedVariablePpi>(P, PlatformKind::Pi);
    Log << "PI's read-only variable PPI installed\n";
  }
  const FV_VOLUME &Volume = Result->Flash->Volume();
  if (!DispatchStart(Volume, &Result->Dispatch)) {
    return Fail(Error, "the volume holds more PEIMs than the dispatcher takes");
  }
  P.Dispatch(Volume, &Result->Dispatch);
  const PEIM_RECORD *Module = DispatchFind(Result->Dispatch, Result->Flash->Name());
  if (Module == nullptr || Module->State != PEIM_STATE::DISPATCHED) {
    return Fail(Error, "the module's file was not dispatched (its dependency expression does not hold)");
  }
  Result->EntryStatus = Module->EntryStatus;
  Log << "module dispatched (" << Module->Order << "), _ModuleEntryPoint returned " << StatusName(Result->EntryStatus)
      << "\n";
  if (EFI_ERROR(Result->EntryStatus)) {
    return Fail(Error, "the entry point failed with " + StatusName(Result->EntryStatus));
  }
  const EFI_PEI_PPI_DESCRIPTOR *Published = nullptr;
  const void *Ppi = P.Ppis().Find(kCapsulePpiGuid, 0, &Published);
  // Comparing addresses shows which image published the PPI: a descriptor from anywhere but the
  // flash image fails here, even with the right GUID.
  if (Ppi == nullptr || Published != FlashDescriptor) {
    return Fail(Error, "CapsulePpi is not published from the flash image");
  }
  Log << "CapsulePpi published from flash: descriptor " << Hex(Published) << ", services " << Hex(Ppi) << "\n";
  if (!Options.InstallFileLoader) {
    // Without a loader the adapter cannot have its load-file PPI, so false is passed and an
    // adapter still waiting is accepted, even on a PI platform.
    return CheckAdapter(Options, false, *Result, Log, Error);
  }

  Result->Loader = std::make_unique<EmulatedFileLoaderPpi>(P, Options.Kind);
  const EFI_STATUS Installed = Result->Loader->Install();
  if (EFI_ERROR(Installed)) {
    return Fail(Error, "installing the file loader failed with " + StatusName(Installed));
  }
  Log << (Options.Kind == PlatformKind::Pi ? "PI's load-file PPI installed\n" : "file loader installed\n");
  // Passes the same dispatch state as the first round, so PEIMs that were waiting for the loader
  // get their chance. On a PI platform the adapter runs here and installs the module's PPIs, which
  // is why loads are counted only afterwards.
  P.Dispatch(Volume, &Result->Dispatch);
  if (!CheckAdapter(Options, true, *Result, Log, Error)) {
    return false;
  }
  const size_t Loads = Result->Loader->LoadedImages().size();
  // Looks the PPI up again, since Ppi and Published still hold the answer from before the loader
  // was installed.
  Ppi = P.Ppis().Find(kCapsulePpiGuid, 0, &Published);
  if (Options.BootMode == BOOT_ON_S3_RESUME) {
    // Both signs are needed: no image was loaded, and the descriptor is still the one in flash.
    if (Loads != 0 || Published != FlashDescriptor) {
      return Fail(Error, "on S3 resume the module left flash");
    }
    Log << "S3 resume: no shadowing; CapsulePpi stays published from flash\n";
    return true;
  }
  if (Loads == 0) {
    // Tells apart a callback that never ran from one that ran and failed; in the second case the
    // last run's status is reported.
    const std::string Why = P.Ppis().NotifyRuns().empty()
                                ? std::string("no notification ran")
                                : "the callback returned " + StatusName(P.Ppis().NotifyRuns().back().Status);
    return Fail(Error, "the module did not shadow itself: " + Why);
  }
  const LoadedImage &Loaded = Result->Loader->LoadedImages().back();
  Result->Copy = ModuleImage::AtAddress(Loaded.Base, Loaded.Size, Error);
  if (Result->Copy == nullptr) {
    return false;
  }
  const ModuleImage &Copy = *Result->Copy;
  Log << "shadowed: copy at " << Hex(Copy.Base()) << "-" << Hex(Copy.Base() + Copy.Size() - 1) << ", entry "
      << Hex(Copy.EntryPoint()) << "\n";
  const auto *CopyShadowed = static_cast<const volatile uint8_t *>(Copy.Symbol("ImageShadowed"));
  // Each image has its own flag. The copy must have set its own to 1 while the one in flash stays
  // 0, which shows that the copy's code worked on its own data.
  if (CopyShadowed == nullptr || *CopyShadowed != 1 || *FlashShadowed != 0) {
    return Fail(Error, "ImageShadowed is not 1 in the copy and 0 in flash");
  }
  Log << "ImageShadowed: copy 1, flash 0\n";
  // The copy's symbol lies at its memory address, so equality proves that the PPI now leads into
  // the copy and no longer into flash.
  if (Ppi == nullptr || Published != Copy.Symbol("CapsulePpiDescriptor")) {
    return Fail(Error, "CapsulePpi is not re-published from the memory copy");
  }
  Log << "CapsulePpi re-published from memory: descriptor " << Hex(Published) << ", services " << Hex(Ppi) << "\n";
  return true;
}

}  // namespace host
