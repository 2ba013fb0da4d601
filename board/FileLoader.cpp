// The file loader: FvLoadFile finds the PE32 section of the firmware file it
// is given and loads a relocated copy of the image into the Foundation's
// pages, where the copy then runs.
#include "board/BoardPpis.h"
#include "board/FirmwareFile.h"
#include "board/Foundation.h"
#include "board/PeLoader.h"
#include "support/FileLoaderPpi.h"

namespace {

constexpr UINT32 PAGE_SIZE = 4096;
constexpr UINT32 MAXIMUM_LOADS = 8;

struct FILE_LOADER_STATE {
  EFI_PEI_FV_FILE_LOADER_PPI Ppi;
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
  const UINT8 *Pe32 = nullptr;
  UINT32 Pe32Size = 0;
  if (!FindPe32Section(static_cast<const UINT8 *>(FileHeader), &Pe32, &Pe32Size)) {
    return EFI_NOT_FOUND;
  }
  PE32_IMAGE Image;
  EFI_STATUS Status = Pe32ReadHeaders(Pe32, Pe32Size, &Image);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  const UINT32 Pages = (Image.SizeOfImage + PAGE_SIZE - 1) / PAGE_SIZE;
  const UINT32 Base = FoundationAllocateBoardPages(Pages);
  if (Base == 0) {
    return EFI_OUT_OF_RESOURCES;
  }
  Status = Pe32Load(Pe32, Pe32Size, reinterpret_cast<UINT8 *>(Base), Pages * PAGE_SIZE, &Image);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *ImageAddress = Base;
  *ImageSize = Image.SizeOfImage;
  *EntryPoint = static_cast<UINT64>(Base) + Image.AddressOfEntryPoint;
  Loader.Loads[Loader.LoadCount++] = BOARD_LOADED_IMAGE{Base, Image.SizeOfImage, Base + Image.AddressOfEntryPoint};
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS InstallFileLoader() {
  Loader.Ppi.FvLoadFile = FvLoadFile;
  Loader.Descriptor.Flags = EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
  Loader.Descriptor.Guid = &FV_FILE_LOADER_PPI_GUID;
  Loader.Descriptor.Ppi = &Loader.Ppi;
  return FoundationInstallPpi(&Loader.Descriptor);
}

const BOARD_LOADED_IMAGE *LoadedImages(UINT32 *Count) {
  *Count = Loader.LoadCount;
  return Loader.Loads;
}
