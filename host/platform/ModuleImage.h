// The module's real IA32 image, loaded into the emulator's pages: relocated
// for where it lies and made executable, so that tests and tools call the
// very code that ships through its exports.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/firmware/PeCoff.h"
#include "host/platform/Platform.h"

namespace host {

// The built CapsulePei.efi; the environment variable CAPSULE_PEI_IMAGE, when
// set, names another image instead.
std::string DefaultImagePath();
// The built CapsulePei.ffs (the image wrapped in a PEIM firmware file);
// CAPSULE_PEI_FFS overrides it.
std::string DefaultFfsPath();
// The built PI adapter's image and firmware file (PiAdapter.efi, .ffs);
// CAPSULE_PI_ADAPTER_IMAGE and CAPSULE_PI_ADAPTER_FFS override them.
std::string DefaultAdapterImagePath();
std::string DefaultAdapterFfsPath();

class ModuleImage {
 public:
  // Loads the image at EfiPath into fresh pages of Platform (readable,
  // writable and executable), with its base relocations applied. Null with a
  // reason in *Error when the file cannot be read or is refused.
  static std::unique_ptr<ModuleImage> Load(Platform &P, const std::string &EfiPath, std::string *Error);
  static std::unique_ptr<ModuleImage> LoadBytes(Platform &P, const std::vector<uint8_t> &File, std::string *Error);
  // An image that already lies in memory at Base in its memory layout, with
  // Size bytes readable there: one executing in place from flash, or a copy
  // that the file loader made. Nothing is copied or changed.
  static std::unique_ptr<ModuleImage> AtAddress(uint32_t Base, uint32_t Size, std::string *Error);

  // The address of an exported routine or object; null when not exported.
  void *Symbol(const char *Name) const;
  // Symbol() as a pointer of the export's own type, e.g.
  //   auto *Compare = Image->Function<decltype(CompareBuffers)>("CompareBuffers");
  template <typename T>
  T *Function(const char *Name) const {
    return reinterpret_cast<T *>(Symbol(Name));
  }

  uint32_t Base() const { return Base_; }
  uint32_t Size() const { return Info_.SizeOfImage; }
  uint32_t EntryPoint() const { return Base_ + Info_.AddressOfEntryPoint; }
  const PeInfo &Info() const { return Info_; }
  // True when [Address, Address + Length) lies inside the loaded image.
  bool Contains(const void *Address, uint32_t Length = 1) const;
  // Every name the image exports.
  std::vector<std::string> ExportNames() const;

 private:
  ModuleImage(uint32_t Base, PeInfo Info) : Base_(Base), Info_(std::move(Info)) {}
  uint32_t Base_;
  PeInfo Info_;
  mutable std::map<std::string, void *> Symbols_;
};

}  // namespace host
