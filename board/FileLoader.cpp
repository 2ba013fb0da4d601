// The file loader: FvLoadFile finds the PE32 section of the firmware file it
// is given and loads a relocated copy of the image into the Foundation's
// pages, where the copy then runs.
#include "board/BoardPpis.h"
#include "board/Foundation.h"
#include "platform-core/FirmwareFileSystem.h"
#include "platform-core/MemoryMap.h"
#include "platform-core/Pe32Image.h"
#include "support/FileLoaderPpi.h"
#include "support/LoadFilePpi.h"

namespace {

constexpr UINT32 MAXIMUM_LOADS = 8;

struct FILE_LOADER_STATE {
  EFI_PEI_FV_FILE_LOADER_PPI Ppi;
  EFI_PEI_LOAD_FILE_PPI PiPpi;
  EFI_PEI_PPI_DESCRIPTOR Descriptor;
  BOARD_LOADED_IMAGE Loads[MAXIMUM_LOADS];
  UINT32 LoadCount;
};

FILE_LOADER_STATE Loader;

EFI_STATUS EFIAPI FvLoadFile(VOID *, VOID *FileHeader, EFI_PHYSICAL_ADDRESS *ImageAddress, UINT64 *ImageSize,
                             EFI_PHYSICAL_ADDRESS *EntryPoint) {
  if (FileHeader == nullptr || ImageAddress == nullptr || ImageSize == nullptr || EntryPoint == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Loader.LoadCount == MAXIMUM_LOADS) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The file is checked whole (the ROM's volume polarity, erased bytes 0xFF)
  // before its sections are read.
  const UINT8 *File = static_cast<const UINT8 *>(FileHeader);
  const UINT32 FileSize = FvSize24(File + FFS_OFFSET_SIZE);
  FV_SECTION Section;
  if (FvCheckFile(File, FileSize, true, nullptr) != FV_FAULT::NONE ||
      FvFindSection(File, FileSize, FFS_SECTION_PE32, &Section, nullptr) != FV_FAULT::NONE) {
    return EFI_NOT_FOUND;
  }
  const UINT8 *Pe32 = File + Section.DataOffset;
  PE32_HEADERS Image;
  EFI_STATUS Status = Pe32Status(Pe32Parse(Pe32, Section.DataSize, &Image, nullptr));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  const UINT32 Pages = (Image.SizeOfImage + MEMORY_PAGE_SIZE - 1) / MEMORY_PAGE_SIZE;
  const UINT32 Base = FoundationAllocateBoardPages(Pages);
  if (Base == 0) {
    return EFI_OUT_OF_RESOURCES;
  }
  Status = Pe32Status(Pe32Load(Pe32, Section.DataSize, reinterpret_cast<UINT8 *>(Base), Pages * MEMORY_PAGE_SIZE, Base,
                               &Image, nullptr));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *ImageAddress = Base;
  *ImageSize = Image.SizeOfImage;
  *EntryPoint = static_cast<UINT64>(Base) + Image.AddressOfEntryPoint;
  Loader.Loads[Loader.LoadCount++] = BOARD_LOADED_IMAGE{Base, Image.SizeOfImage, Base + Image.AddressOfEntryPoint};
  return EFI_SUCCESS;
}

// PI's LoadFile: the same loader, with an AuthenticationState of 0 (the
// board authenticates no file).
EFI_STATUS EFIAPI LoadFile(const EFI_PEI_LOAD_FILE_PPI *, EFI_PEI_FILE_HANDLE FileHandle,
                           EFI_PHYSICAL_ADDRESS *ImageAddress, UINT64 *ImageSize, EFI_PHYSICAL_ADDRESS *EntryPoint,
                           UINT32 *AuthenticationState) {
  const EFI_STATUS Status = FvLoadFile(nullptr, FileHandle, ImageAddress, ImageSize, EntryPoint);
  if (!EFI_ERROR(Status) && AuthenticationState != nullptr) {
    *AuthenticationState = 0;
  }
  return Status;
}

}  // namespace

EFI_STATUS InstallFileLoader(bool Pi) {
  Loader.Ppi.FvLoadFile = FvLoadFile;
  Loader.PiPpi.LoadFile = LoadFile;
  Loader.Descriptor.Flags = EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
  Loader.Descriptor.Guid = Pi ? &PEI_LOAD_FILE_PPI_GUID : &FV_FILE_LOADER_PPI_GUID;
  Loader.Descriptor.Ppi = Pi ? static_cast<VOID *>(&Loader.PiPpi) : &Loader.Ppi;
  return FoundationInstallPpi(&Loader.Descriptor);
}

const BOARD_LOADED_IMAGE *LoadedImages(UINT32 *Count) {
  *Count = Loader.LoadCount;
  return Loader.Loads;
}
