// The PI adapter: a PEIM of its own, beside the capsule module, for a platform
// that installs only PI's interfaces. Dispatched once the PI load-file PPI and
// the PI read-only variable PPI are installed (its dependency expression), it
// installs the file-loader PPI and the read-only variable PPI that the module
// asks for, each call translated into the PI PPI's call and answered with
// what that call answers. It writes nothing of its own image: what it
// installs lives in pool. Freestanding, with the module's rules.
#pragma once

#include "support/FileLoaderPpi.h"
#include "support/LoadFilePpi.h"
#include "support/ReadOnlyVariable2Ppi.h"
#include "support/ReadOnlyVariablePpi.h"

// The adapter's firmware file: 3F6048FD-84A8-4958-9A3E-B16205326C99.
constexpr EFI_GUID PI_ADAPTER_FILE_GUID = {
    0x3F6048FD, 0x84A8, 0x4958, {0x9A, 0x3E, 0xB1, 0x62, 0x05, 0x32, 0x6C, 0x99}};

constexpr UINT32 PI_ADAPTER_SIGNATURE = SignatureOf('P', 'I', 'A', 'D');

// What the entry point installs, in one pool block: the two PPIs, the PI
// load-file PPI the file loader calls (its This, found from the PPI's own
// address), and the descriptors, variable PPI first, so that the variable is
// there when the file loader's installation makes the module shadow itself.
struct PI_ADAPTER_PPIS {
  EFI_PEI_FV_FILE_LOADER_PPI FileLoader;  // first: This of FvLoadFile is the block's address
  UINT32 Signature;
  const EFI_PEI_LOAD_FILE_PPI *LoadFile;
  EFI_PEI_READ_ONLY_VARIABLE_PPI Variable;
  EFI_PEI_PPI_DESCRIPTOR Descriptors[2];
};
static_assert(OFFSET_OF(PI_ADAPTER_PPIS, FileLoader) == 0);
static_assert(sizeof(PI_ADAPTER_PPIS) == 40);

extern "C" {

// The adapter's entry point (the image's). Locates the PI load-file PPI and
// the PI read-only variable PPI (LocatePpi's status when either is missing),
// takes sizeof(PI_ADAPTER_PPIS) bytes of pool (AllocatePool's status when it
// cannot) and installs the read-only variable PPI and the file-loader PPI in
// one list; InstallPpi's status. FileHeader is not used.
EFI_STATUS EFIAPI PiAdapterEntryPoint(VOID *FileHeader, EFI_PEI_SERVICES **PeiServices);

// The file loader's FvLoadFile: the PI LoadFile of the PPI found at entry,
// with FileHeader as the file handle and This as that PPI; its status, the
// outputs as it wrote them (the authentication state it gives is dropped).
// EFI_INVALID_PARAMETER for a This that is not the adapter's file loader.
EFI_STATUS EFIAPI PiAdapterFvLoadFile(VOID *This, VOID *FileHeader, EFI_PHYSICAL_ADDRESS *ImageAddress,
                                      UINT64 *ImageSize, EFI_PHYSICAL_ADDRESS *EntryPoint);

// The read-only variable PPI's GetVariable: the first PI read-only variable
// PPI's GetVariable, located through PeiServices, with that PPI as This and
// the other arguments as given; its status, or LocatePpi's when there is none.
EFI_STATUS EFIAPI PiAdapterGetVariable(EFI_PEI_SERVICES **PeiServices, const CHAR16 *VariableName,
                                       const EFI_GUID *VendorGuid, UINT32 *Attributes, UINTN *DataSize, VOID *Data);

// The GUIDs the adapter's descriptors and look-ups point at.
extern const EFI_GUID PiAdapterLoadFilePpiGuid;
extern const EFI_GUID PiAdapterVariable2PpiGuid;
extern const EFI_GUID PiAdapterFileLoaderPpiGuid;
extern const EFI_GUID PiAdapterVariablePpiGuid;

}  // extern "C"
