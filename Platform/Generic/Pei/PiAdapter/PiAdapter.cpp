/*
 * Puts two PPIs in front of PI's load-file and read-only variable PPIs, so that calls to the
 * former reach the latter. The entry point finds both PI PPIs before it allocates or installs
 * anything, then fills one pool block and installs its two descriptors as a single list. A later
 * file load gets back to that block through This, while a variable read keeps no state and locates
 * its PI PPI on each call.
 */
#include "Platform/Generic/Pei/PiAdapter/PiAdapter.h"

extern "C" {

const EFI_GUID PiAdapterLoadFilePpiGuid = PEI_LOAD_FILE_PPI_GUID;
const EFI_GUID PiAdapterVariable2PpiGuid = PEI_READ_ONLY_VARIABLE2_PPI_GUID;
const EFI_GUID PiAdapterFileLoaderPpiGuid = FV_FILE_LOADER_PPI_GUID;
const EFI_GUID PiAdapterVariablePpiGuid = READ_ONLY_VARIABLE_PPI_GUID;

EFI_STATUS EFIAPI PiAdapterEntryPoint(VOID *, EFI_PEI_SERVICES **PeiServices) {
  // The dependency expression has both PI PPIs installed before this runs;
  // the look-ups still answer for a Foundation that dispatches otherwise.
  VOID *LoadFile = nullptr;
  VOID *Variable2 = nullptr;
  EFI_STATUS Status = (*PeiServices)->LocatePpi(PeiServices, &PiAdapterLoadFilePpiGuid, 0, nullptr, &LoadFile);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Only the presence of this PPI counts here: the pointer is not stored, since
  // PiAdapterGetVariable looks it up again.
  Status = (*PeiServices)->LocatePpi(PeiServices, &PiAdapterVariable2PpiGuid, 0, nullptr, &Variable2);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  PI_ADAPTER_PPIS *Ppis = nullptr;
  Status = (*PeiServices)->AllocatePool(PeiServices, sizeof(PI_ADAPTER_PPIS), reinterpret_cast<VOID **>(&Ppis));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Ppis->FileLoader.FvLoadFile = PiAdapterFvLoadFile;
  Ppis->Signature = PI_ADAPTER_SIGNATURE;
  Ppis->LoadFile = static_cast<const EFI_PEI_LOAD_FILE_PPI *>(LoadFile);
  Ppis->Variable.GetVariable = PiAdapterGetVariable;
  Ppis->Descriptors[0].Flags = EFI_PEI_PPI_DESCRIPTOR_PPI;
  Ppis->Descriptors[0].Guid = &PiAdapterVariablePpiGuid;
  Ppis->Descriptors[0].Ppi = &Ppis->Variable;
  // InstallPpi reads descriptors until one carries the terminate flag, so the flag belongs on the
  // last entry alone; a descriptor added after this one would have to take it over.
  Ppis->Descriptors[1].Flags = EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
  Ppis->Descriptors[1].Guid = &PiAdapterFileLoaderPpiGuid;
  Ppis->Descriptors[1].Ppi = &Ppis->FileLoader;
  return (*PeiServices)->InstallPpi(PeiServices, Ppis->Descriptors);
}

EFI_STATUS EFIAPI PiAdapterFvLoadFile(VOID *This, VOID *FileHeader, EFI_PHYSICAL_ADDRESS *ImageAddress,
                                      UINT64 *ImageSize, EFI_PHYSICAL_ADDRESS *EntryPoint) {
  const PI_ADAPTER_PPIS *Ppis = static_cast<const PI_ADAPTER_PPIS *>(This);
  // Null is tested first because reading Signature dereferences This; the stored LoadFile pointer
  // is followed only after the signature matches.
  if (Ppis == nullptr || Ppis->Signature != PI_ADAPTER_SIGNATURE) {
    return EFI_INVALID_PARAMETER;
  }
  // The PI call has one output more than this interface, so a local receives it.
  UINT32 AuthenticationState = 0;
  return Ppis->LoadFile->LoadFile(Ppis->LoadFile, FileHeader, ImageAddress, ImageSize, EntryPoint,
                                  &AuthenticationState);
}

EFI_STATUS EFIAPI PiAdapterGetVariable(EFI_PEI_SERVICES **PeiServices, const CHAR16 *VariableName,
                                       const EFI_GUID *VendorGuid, UINT32 *Attributes, UINTN *DataSize, VOID *Data) {
  // The call carries the services, not the PPI: the PI PPI is found afresh.
  VOID *Found = nullptr;
  const EFI_STATUS Status = (*PeiServices)->LocatePpi(PeiServices, &PiAdapterVariable2PpiGuid, 0, nullptr, &Found);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  const auto *Variable2 = static_cast<const EFI_PEI_READ_ONLY_VARIABLE2_PPI *>(Found);
  return Variable2->GetVariable(Variable2, VariableName, VendorGuid, Attributes, DataSize, Data);
}

}  // extern "C"
