/*
 * Publishes the capsule services from the running image, then arranges for a memory copy to take
 * over. The entry point installs the PPI and registers a callback; the callback loads the same
 * file again, marks the copy through its own flag byte and swaps the published descriptor for the
 * copy's twin. The two stages share only the pool record, found again from the descriptor's
 * address.
 */
#include "Platform/Generic/Pei/Capsule/Capsule.h"

#include "Platform/Generic/Pei/Capsule/CapsuleServices.h"
#include "support/Assert.h"
#include "support/Pool.h"

extern "C" {

const EFI_GUID CapsulePpiGuid = {0xDD66725F, 0x5EF0, 0x44F6, {0x91, 0x3F, 0xEB, 0x03, 0x2D, 0xAC, 0x68, 0x59}};
const EFI_GUID FvFileLoaderPpiGuid = FV_FILE_LOADER_PPI_GUID;

// Volatile forces a real read each time; as a plain constant the tests could be folded to 0 and
// the copy's byte would go unnoticed.
const volatile UINT8 ImageShadowed = 0;

}  // extern "C"

namespace {

const CAPSULE_PPI CapsulePpiTable = {CapsuleCoalesce, CheckCapsuleUpdate, CapsuleCreateState, CapsuleAuthenticate};

// The address of the same object in the copy that lies Delta bytes away.
template <typename T>
T *InCopy(const volatile T *Object, UINTN Delta) {
  // UINTN arithmetic wraps, so a copy below the image works too: with entry points 0xFFF80400 and
  // 0x7E000400, Delta is 0x7E080000, and an object at 0xFFF80500 maps to 0x7E000500.
  return reinterpret_cast<T *>(reinterpret_cast<UINTN>(Object) + Delta);
}

}  // namespace

extern "C" const EFI_PEI_PPI_DESCRIPTOR CapsulePpiDescriptor = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &CapsulePpiGuid,
    const_cast<CAPSULE_PPI *>(&CapsulePpiTable)};

extern "C" {

EFI_STATUS EFIAPI _ModuleEntryPoint(VOID *FileHeader, EFI_PEI_SERVICES **PeiServices) {
  if (ImageShadowed != 0) {
    return EFI_SUCCESS;
  }
  (VOID)(*PeiServices)->InstallPpi(PeiServices, &CapsulePpiDescriptor);

  // Taken from the pool because the registered descriptor must outlive this call.
  SHADOW_NOTIFY_CONTEXT *Context = nullptr;
  const EFI_STATUS Status =
      (*PeiServices)->AllocatePool(PeiServices, sizeof(SHADOW_NOTIFY_CONTEXT), reinterpret_cast<VOID **>(&Context));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Context->Signature = SHADOW_NOTIFY_CONTEXT_SIGNATURE;
  Context->FileHeader = FileHeader;
  Context->NotifyDescriptor.Flags = EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
  Context->NotifyDescriptor.Guid = &FvFileLoaderPpiGuid;
  Context->NotifyDescriptor.Notify = CapsuleShadowNotify;
  // The record must be complete by now: the callback may run as soon as it is registered.
  return (*PeiServices)->NotifyPpi(PeiServices, &Context->NotifyDescriptor);
}

EFI_STATUS EFIAPI CapsuleShadowNotify(EFI_PEI_SERVICES **PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor,
                                      VOID *Ppi) {
  EFI_BOOT_MODE BootMode = 0;
  EFI_STATUS Status = (*PeiServices)->GetBootMode(PeiServices, &BootMode);
  if (!EFI_ERROR(Status) && BootMode == BOOT_ON_S3_RESUME) {
    return Status;
  }

  // The descriptor sits at offset 8, so one at 0x1008 belongs to a record at 0x1000.
  const SHADOW_NOTIFY_CONTEXT *Context = reinterpret_cast<const SHADOW_NOTIFY_CONTEXT *>(
      reinterpret_cast<UINTN>(NotifyDescriptor) - OFFSET_OF(SHADOW_NOTIFY_CONTEXT, NotifyDescriptor));
  if (Context->Signature != SHADOW_NOTIFY_CONTEXT_SIGNATURE) {
    BreakpointTrap();
  }
  if (ImageShadowed != 0) {
    return Status;
  }
  // A failed boot mode query passes the S3 test above and ends here, before anything is loaded.
  if (EFI_ERROR(Status)) {
    return Status;
  }

  EFI_PHYSICAL_ADDRESS ImageAddress = 0;
  UINT64 ImageSize = 0;
  EFI_PHYSICAL_ADDRESS EntryPoint = 0;
  Status = static_cast<EFI_PEI_FV_FILE_LOADER_PPI *>(Ppi)->FvLoadFile(Ppi, Context->FileHeader, &ImageAddress,
                                                                      &ImageSize, &EntryPoint);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  // Every object of the copy lies Delta bytes from its twin in this image.
  const UINTN Delta = static_cast<UINTN>(EntryPoint) - reinterpret_cast<UINTN>(&_ModuleEntryPoint);
  *InCopy(&ImageShadowed, Delta) = 1;

  // ReInstallPpi needs the descriptor registered now, so it is looked up.
  EFI_PEI_PPI_DESCRIPTOR *OldDescriptor = nullptr;
  VOID *OldPpi = nullptr;
  Status = (*PeiServices)->LocatePpi(PeiServices, &CapsulePpiGuid, 0, &OldDescriptor, &OldPpi);
  if (EFI_ERROR(Status)) {
    ReportAssert(PeiServices, CAPSULE_ASSERT_FILE, CAPSULE_ASSERT_LINE, CAPSULE_ASSERT_EXPRESSION);
    // Resumed after the trap: there is no old descriptor to replace.
    return Status;
  }

  Status = (*PeiServices)->ReInstallPpi(PeiServices, OldDescriptor, InCopy(&CapsulePpiDescriptor, Delta));
  if (EFI_ERROR(Status)) {
    // Unrecoverable: the published services may be half replaced. Only a
    // debugger can clear the flag and let the boot go on.
    volatile UINT32 Halt = 1;
    while (Halt != 0) {
    }
  }
  return Status;
}

}  // extern "C"
