/*
 * Turns a PE32 file, or an image already lying in emulated memory, into a ModuleImage whose
 * exports can be called. Loading runs from the file's bytes through a header parse to fresh host
 * pages, where the image is laid out, relocated and made executable; an image already in place is
 * just parsed where it lies. Lookups afterwards read the image in memory through the base and
 * PeInfo kept by the object, which does not own the pages, so the Platform must outlive it.
 */
#include "host/platform/ModuleImage.h"

#include <sys/mman.h>

#include <cstdlib>

#include "host/firmware/FileBytes.h"

namespace host {

namespace {

// A variable that is set but empty counts as unset, so the default path is used.
std::string FromEnvironment(const char *Variable, const char *Default) {
  const char *Value = std::getenv(Variable);
  return (Value != nullptr && *Value != '\0') ? Value : Default;
}

}  // namespace

std::string DefaultImagePath() { return FromEnvironment("CAPSULE_PEI_IMAGE", CAPSULE_PEI_IMAGE_PATH); }

std::string DefaultFfsPath() { return FromEnvironment("CAPSULE_PEI_FFS", CAPSULE_PEI_FFS_PATH); }

std::string DefaultAdapterImagePath() { return FromEnvironment("CAPSULE_PI_ADAPTER_IMAGE", PI_ADAPTER_IMAGE_PATH); }

std::string DefaultAdapterFfsPath() { return FromEnvironment("CAPSULE_PI_ADAPTER_FFS", PI_ADAPTER_FFS_PATH); }

std::unique_ptr<ModuleImage> ModuleImage::Load(Platform &P, const std::string &EfiPath, std::string *Error) {
  std::vector<uint8_t> File;
  if (!ReadFileBytes(EfiPath, &File, Error)) {
    return nullptr;
  }
  std::unique_ptr<ModuleImage> Image = LoadBytes(P, File, Error);
  if (Image == nullptr) {
    *Error = EfiPath + ": " + *Error;
  }
  return Image;
}

std::unique_ptr<ModuleImage> ModuleImage::LoadBytes(Platform &P, const std::vector<uint8_t> &File, std::string *Error) {
  PeInfo Info;
  if (!ParsePe32(File.data(), File.size(), &Info, Error)) {
    return nullptr;
  }
  // Rounded up to whole pages: with 0x1000-byte pages, 0x2345 bytes take 3. Pages are handed out
  // once, so none are taken until the headers have parsed.
  const uint32_t Pages = (Info.SizeOfImage + kPageSize - 1) / kPageSize;
  const uint32_t Base = P.AllocateHostPages(Pages);
  if (Base == 0) {
    *Error = "no emulator pages left for an image of " + std::to_string(Info.SizeOfImage) + " bytes";
    return nullptr;
  }
  if (!LoadPe32(File.data(), File.size(), PhysicalMemory::At(Base), static_cast<size_t>(Pages) * kPageSize, Base, &Info,
                Error) ||
      !P.Memory().Protect(Base, static_cast<uint64_t>(Pages) * kPageSize, PROT_READ | PROT_WRITE | PROT_EXEC, Error)) {
    return nullptr;
  }
  // The constructor is private, which rules out std::make_unique.
  return std::unique_ptr<ModuleImage>(new ModuleImage(Base, std::move(Info)));
}

std::unique_ptr<ModuleImage> ModuleImage::AtAddress(uint32_t Base, uint32_t Size, std::string *Error) {
  PeInfo Info;
  if (!ParsePe32(PhysicalMemory::At(Base), Size, &Info, Error)) {
    return nullptr;
  }
  // Contains() and Size() go by SizeOfImage, so it must not reach past the bytes the caller
  // vouches for.
  if (Info.SizeOfImage > Size) {
    *Error = "the image's SizeOfImage exceeds the " + std::to_string(Size) + " bytes readable at its address";
    return nullptr;
  }
  return std::unique_ptr<ModuleImage>(new ModuleImage(Base, std::move(Info)));
}

// Misses are cached as null too, so a name is searched for once per image.
void *ModuleImage::Symbol(const char *Name) const {
  auto It = Symbols_.find(Name);
  if (It != Symbols_.end()) {
    return It->second;
  }
  uint32_t Rva = 0;
  std::string Error;
  void *Address = nullptr;
  if (FindPe32Export(PhysicalMemory::At(Base_), Info_, Name, &Rva, &Error)) {
    Address = PhysicalMemory::At(static_cast<uint64_t>(Base_) + Rva);
  }
  Symbols_[Name] = Address;
  return Address;
}

// The sums are 64-bit, so a range ending at 4 GiB does not wrap to 0 and pass.
bool ModuleImage::Contains(const void *Address, uint32_t Length) const {
  const uint64_t At = reinterpret_cast<uintptr_t>(Address);
  return At >= Base_ && At + Length <= static_cast<uint64_t>(Base_) + Info_.SizeOfImage;
}

// A failed listing is not reported; the reason in Error is dropped.
std::vector<std::string> ModuleImage::ExportNames() const {
  std::vector<std::string> Names;
  std::string Error;
  (void)ListPe32Exports(PhysicalMemory::At(Base_), Info_, &Names, &Error);
  return Names;
}

}  // namespace host
