// The entries of the services table that the module calls. Each finds its
// Platform from the services pointer (CopyMem, which has none, serves the one
// that exists) and goes through Platform::Serve, so that fault injection
// answers first, then hands the call to the service that does the work.
#include <cstring>

#include "host/platform/Platform.h"
#include "platform-core/FoundationContract.h"

namespace host {

// The functions are static because the table holds plain function pointers, which cannot carry an
// object. The lambdas given to Serve capture the entry's arguments by reference, so they must not
// be kept beyond the call.
class ServiceEntries {
 public:
  EMULATOR_ENTRY static EFI_STATUS EFIAPI InstallPpi(EFI_PEI_SERVICES **PeiServices,
                                                     const EFI_PEI_PPI_DESCRIPTOR *List) {
    Platform *P = Platform::FromServices(PeiServices);
    return P->Serve(Service::InstallPpi, [&] { return P->Ppis_.Install(List); });
  }

  EMULATOR_ENTRY static EFI_STATUS EFIAPI ReInstallPpi(EFI_PEI_SERVICES **PeiServices,
                                                       const EFI_PEI_PPI_DESCRIPTOR *Old,
                                                       const EFI_PEI_PPI_DESCRIPTOR *New) {
    Platform *P = Platform::FromServices(PeiServices);
    return P->Serve(Service::ReInstallPpi, [&] { return P->Ppis_.Reinstall(Old, New); });
  }

  EMULATOR_ENTRY static EFI_STATUS EFIAPI LocatePpi(EFI_PEI_SERVICES **PeiServices, const EFI_GUID *Guid,
                                                    UINTN Instance, EFI_PEI_PPI_DESCRIPTOR **Descriptor, VOID **Ppi) {
    Platform *P = Platform::FromServices(PeiServices);
    return P->Serve(Service::LocatePpi, [&] { return P->Ppis_.Locate(Guid, Instance, Descriptor, Ppi); });
  }

  // Callbacks for PPIs that are already installed run inside this call. They receive the services
  // pointer and can call back into the table, so Serve may be entered again before it has
  // returned.
  EMULATOR_ENTRY static EFI_STATUS EFIAPI NotifyPpi(EFI_PEI_SERVICES **PeiServices,
                                                    const EFI_PEI_NOTIFY_DESCRIPTOR *List) {
    Platform *P = Platform::FromServices(PeiServices);
    return P->Serve(Service::NotifyPpi, [&] { return P->Ppis_.Notify(List); });
  }

  EMULATOR_ENTRY static EFI_STATUS EFIAPI GetBootMode(EFI_PEI_SERVICES **PeiServices, EFI_BOOT_MODE *BootMode) {
    Platform *P = Platform::FromServices(PeiServices);
    return P->Serve(Service::GetBootMode, [&] {
      // The null check sits inside the lambda, not before Serve, so that fault injection keeps its
      // precedence over EFI_INVALID_PARAMETER.
      if (BootMode == nullptr) {
        return EFI_INVALID_PARAMETER;
      }
      *BootMode = P->BootMode_;
      // The lambda declares no return type, so its return statements must all have the same type.
      return EFI_SUCCESS;
    });
  }

  // Not among the calls that fault injection answers.
  EMULATOR_ENTRY static EFI_STATUS EFIAPI SetBootMode(EFI_PEI_SERVICES **PeiServices, EFI_BOOT_MODE BootMode) {
    Platform::FromServices(PeiServices)->SetBootMode(BootMode);
    // The caller sees success whatever the mode, as no value is checked here.
    return EFI_SUCCESS;
  }

  EMULATOR_ENTRY static EFI_STATUS EFIAPI GetHobList(EFI_PEI_SERVICES **PeiServices, VOID **HobList) {
    Platform *P = Platform::FromServices(PeiServices);
    return P->Serve(Service::GetHobList, [&] {
      if (HobList == nullptr) {
        return EFI_INVALID_PARAMETER;
      }
      *HobList = P->Hobs_.Start();
      return EFI_SUCCESS;
    });
  }

  EMULATOR_ENTRY static EFI_STATUS EFIAPI CreateHob(EFI_PEI_SERVICES **PeiServices, UINT16 Type, UINT16 Length,
                                                    VOID **Hob) {
    Platform *P = Platform::FromServices(PeiServices);
    // Type, Length and Hob go through unchecked; judging them is left to Create.
    return P->Serve(Service::CreateHob, [&] { return P->Hobs_.Create(Type, Length, Hob); });
  }

  EMULATOR_ENTRY static EFI_STATUS EFIAPI AllocatePages(EFI_PEI_SERVICES **PeiServices, UINT32 MemoryType, UINTN Pages,
                                                        EFI_PHYSICAL_ADDRESS *Memory) {
    Platform *P = Platform::FromServices(PeiServices);
    return P->Serve(Service::AllocatePages, [&] {
      // The status is held back while the HOB side is told where free memory now ends. The order
      // matters: FreePagesBottom has to be read after the allocation, or Hobs_ would be given the
      // boundary from before it. The update also follows a failed allocation and then passes on
      // whatever boundary the allocator reports.
      const EFI_STATUS Status = P->MemoryServices_.AllocatePages(MemoryType, Pages, Memory);
      P->Hobs_.SetFreeMemoryBottom(P->MemoryServices_.FreePagesBottom());
      return Status;
    });
  }

  EMULATOR_ENTRY static EFI_STATUS EFIAPI AllocatePool(EFI_PEI_SERVICES **PeiServices, UINTN Size, VOID **Buffer) {
    Platform *P = Platform::FromServices(PeiServices);
    // Unlike AllocatePages, this does not update the free memory boundary in Hobs_.
    return P->Serve(Service::AllocatePool, [&] { return P->MemoryServices_.AllocatePool(Size, Buffer); });
  }

  // CopyMem has no status: the call is counted and observed, and an injected
  // status changes nothing.
  EMULATOR_ENTRY static VOID EFIAPI CopyMem(VOID *Destination, const VOID *Source, UINTN Length) {
    Platform *P = Platform::Current();
    // Without a platform there is nothing to count the call, but the copy must still happen.
    // memmove is used because it allows the two ranges to overlap.
    if (P == nullptr) {
      std::memmove(Destination, Source, Length);
      return;
    }
    // Only gives Intercept a place to write a status. It is never read, so it needs no initial
    // value.
    EFI_STATUS Ignored;
    (void)P->Intercept(Service::CopyMem, &Ignored);
    P->MemoryServices_.CopyMem(Destination, Source, Length);
  }

  // The order of the arguments differs from memset: the size comes second here and the value
  // third. SetMem(B, 16, 0xFF) becomes memset(B, 0xFF, 16). The platform is not involved, so the
  // call is not counted.
  EMULATOR_ENTRY static VOID EFIAPI SetMem(VOID *Buffer, UINTN Size, UINT8 Value) { std::memset(Buffer, Value, Size); }

  EMULATOR_ENTRY static EFI_STATUS EFIAPI ReportStatusCode(EFI_PEI_SERVICES **PeiServices, UINT32 Type, UINT32 Value,
                                                           UINT32 Instance, const EFI_GUID *CallerId,
                                                           const EFI_STATUS_CODE_DATA *Data) {
    Platform *P = Platform::FromServices(PeiServices);
    return P->Serve(Service::ReportStatusCode, [&] {
      // CallerId and Data may be null. The record is made inside the lambda, so a call that Serve
      // answers without running it leaves none.
      P->StatusCodes_.Report(Type, Value, Instance, CallerId, Data);
      return EFI_SUCCESS;
    });
  }

  // The services the module never calls.
  EMULATOR_ENTRY static EFI_STATUS EFIAPI Unused(EFI_PEI_SERVICES **) { return EFI_UNSUPPORTED; }
};

// Fills the table inside Block_ in place. The slots are assigned by name, so the order of these
// lines is free.
void Platform::FillServiceTable() {
  EFI_PEI_SERVICES &T = Block_.Table;
  T.Hdr.Signature = PEI_SERVICES_SIGNATURE;
  T.Hdr.Revision = PEI_SERVICES_REVISION;
  T.Hdr.HeaderSize = sizeof(EFI_PEI_SERVICES);
  T.InstallPpi = ServiceEntries::InstallPpi;
  T.ReInstallPpi = ServiceEntries::ReInstallPpi;
  T.LocatePpi = ServiceEntries::LocatePpi;
  T.NotifyPpi = ServiceEntries::NotifyPpi;
  T.GetBootMode = ServiceEntries::GetBootMode;
  T.SetBootMode = ServiceEntries::SetBootMode;
  T.GetHobList = ServiceEntries::GetHobList;
  T.CreateHob = ServiceEntries::CreateHob;
  // Services without an implementation get Unused, so that calling one returns EFI_UNSUPPORTED
  // instead of jumping through an unset pointer. The assignment has no cast, so the slot's type
  // must match Unused, which takes the services pointer alone. Giving such a slot an entry with
  // more parameters means changing its declaration as well.
  T.FfsFindNextVolume = ServiceEntries::Unused;
  T.FfsFindNextFile = ServiceEntries::Unused;
  T.FfsFindSectionData = ServiceEntries::Unused;
  T.InstallPeiMemory = ServiceEntries::Unused;
  T.AllocatePages = ServiceEntries::AllocatePages;
  T.AllocatePool = ServiceEntries::AllocatePool;
  T.CopyMem = ServiceEntries::CopyMem;
  T.SetMem = ServiceEntries::SetMem;
  T.ReportStatusCode = ServiceEntries::ReportStatusCode;
  T.ResetSystem = ServiceEntries::Unused;
}

}  // namespace host
