/*
 * Offers the emulator's image loader through two PPI interfaces, of which the constructor's Kind
 * selects the one to publish. Both static entry points recover the object from the This pointer
 * and run the shared Load inside Platform::Serve. Load checks the firmware file, copies its PE32
 * image into newly allocated pages and records the result in Loads_, or leaves a reason in
 * LastError_.
 */
#include "host/platform/EmulatedFileLoaderPpi.h"

#include <sys/mman.h>

#include "host/firmware/FirmwareVolume.h"
#include "host/firmware/PeCoff.h"

namespace host {

EmulatedFileLoaderPpi::EmulatedFileLoaderPpi(Platform &P, PlatformKind Kind) : P_(P) {
  // Self sits beside each Ppi so that a static callback can find its object. The installed
  // descriptor points into this object, which must therefore neither move nor be destroyed while
  // the PPI is in use.
  Block_.Ppi.FvLoadFile = FvLoadFile;
  Block_.Self = this;
  PiBlock_.Ppi.LoadFile = LoadFile;
  PiBlock_.Self = this;
  Descriptor_.Flags = EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
  Descriptor_.Guid = Kind == PlatformKind::Pi ? &PEI_LOAD_FILE_PPI_GUID : &FV_FILE_LOADER_PPI_GUID;
  Descriptor_.Ppi = Kind == PlatformKind::Pi ? static_cast<void *>(&PiBlock_.Ppi) : &Block_.Ppi;
}

EFI_STATUS EmulatedFileLoaderPpi::Install() { return P_.Ppis().Install(&Descriptor_); }

EFI_STATUS EFIAPI EmulatedFileLoaderPpi::FvLoadFile(VOID *This, VOID *FileHeader, EFI_PHYSICAL_ADDRESS *ImageAddress,
                                                    UINT64 *ImageSize, EFI_PHYSICAL_ADDRESS *EntryPoint) {
  // This is the address of the Ppi member, so the cast is valid only while Ppi comes first in
  // PpiBlock; PiBlock below has the same need.
  EmulatedFileLoaderPpi *Loader = static_cast<PpiBlock *>(This)->Self;
  return Loader->P_.Serve(Service::FvLoadFile,
                          [&] { return Loader->Load(FileHeader, ImageAddress, ImageSize, EntryPoint); });
}

EFI_STATUS EFIAPI EmulatedFileLoaderPpi::LoadFile(const EFI_PEI_LOAD_FILE_PPI *This, EFI_PEI_FILE_HANDLE FileHandle,
                                                  EFI_PHYSICAL_ADDRESS *ImageAddress, UINT64 *ImageSize,
                                                  EFI_PHYSICAL_ADDRESS *EntryPoint, UINT32 *AuthenticationState) {
  EmulatedFileLoaderPpi *Loader = reinterpret_cast<const PiBlock *>(This)->Self;
  return Loader->P_.Serve(Service::FvLoadFile, [&] {
    const EFI_STATUS Status = Loader->Load(FileHandle, ImageAddress, ImageSize, EntryPoint);
    // The authentication state is an optional output: it may be null, and it is written only when
    // the load succeeded.
    if (!EFI_ERROR(Status) && AuthenticationState != nullptr) {
      *AuthenticationState = 0;
    }
    return Status;
  });
}

EFI_STATUS EmulatedFileLoaderPpi::Refuse(EFI_STATUS Status, const std::string &Reason) {
  LastError_ = Reason;
  return Status;
}

// Checks run from the outside in: mapped header, mapped file, file contents, PE32 section, image
// headers. The outputs are written only after the last step, so a refused call leaves them
// untouched.
EFI_STATUS EmulatedFileLoaderPpi::Load(const void *FileHeader, EFI_PHYSICAL_ADDRESS *ImageAddress, UINT64 *ImageSize,
                                       EFI_PHYSICAL_ADDRESS *EntryPoint) {
  if (FileHeader == nullptr || ImageAddress == nullptr || ImageSize == nullptr || EntryPoint == nullptr) {
    return Refuse(EFI_INVALID_PARAMETER, "a null file header or output");
  }
  const uint32_t At = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(FileHeader));
  PhysicalMemory &Memory = P_.Memory();
  // The header must be mapped before its size field is read, and the whole file before its
  // contents are checked.
  if (!Memory.IsMapped(At, kFfsFileHeaderSize)) {
    return Refuse(EFI_INVALID_PARAMETER, "the file header lies in unmapped memory");
  }
  const uint8_t *File = static_cast<const uint8_t *>(FileHeader);
  // The FFS header keeps the file's size as three bytes at offset 20.
  const uint32_t FileSize = Size24(File + 20);
  if (!Memory.IsMapped(At, FileSize)) {
    return Refuse(EFI_VOLUME_CORRUPTED, "the file runs into unmapped memory");
  }
  std::string Error;
  // The emulator's volumes have erase polarity 1.
  if (!CheckFfsFile(File, FileSize, true, &Error)) {
    return Refuse(EFI_VOLUME_CORRUPTED, Error);
  }
  FvSectionInfo Section;
  if (!FindSection(File, FileSize, kSectionPe32, &Section, &Error)) {
    return Refuse(EFI_NOT_FOUND, Error);
  }
  const uint8_t *Image = File + Section.DataOffset;
  PeInfo Info;
  if (!ParsePe32(Image, Section.DataSize, &Info, &Error)) {
    return Refuse(EFI_LOAD_ERROR, Error);
  }
  // Rounds up to whole pages: with 4 KiB pages, an image of 0x2001 bytes takes 3.
  const uint32_t Pages = (Info.SizeOfImage + kPageSize - 1) / kPageSize;
  const uint32_t Base = P_.AllocateHostPages(Pages);
  if (Base == 0) {
    return Refuse(EFI_OUT_OF_RESOURCES, "no pages left for the image");
  }
  // Base is passed both as the place to write and as the address the image is to run at.
  if (!LoadPe32(Image, Section.DataSize, PhysicalMemory::At(Base), static_cast<size_t>(Pages) * kPageSize, Base, &Info,
                &Error)) {
    return Refuse(EFI_LOAD_ERROR, Error);
  }
  // The image's code and data share these pages, so they need write as well as execute access: a
  // module may set its own variables, as BootModule expects of ImageShadowed.
  if (!Memory.Protect(Base, static_cast<uint64_t>(Pages) * kPageSize, PROT_READ | PROT_WRITE | PROT_EXEC, &Error)) {
    return Refuse(EFI_OUT_OF_RESOURCES, Error);
  }
  *ImageAddress = Base;
  *ImageSize = Info.SizeOfImage;
  *EntryPoint = static_cast<uint64_t>(Base) + Info.AddressOfEntryPoint;
  // BootModule reads this list to learn whether the module shadowed itself and where the copy
  // lies.
  Loads_.push_back(LoadedImage{At, Base, Info.SizeOfImage, Base + Info.AddressOfEntryPoint});
  LastError_.clear();
  return EFI_SUCCESS;
}

}  // namespace host
