/*
 * Implements the EFI_PEI_SERVICES table on one static state, which FoundationStart must set up
 * before anything else here is used. PPIs and notifications are kept as pointers to the caller's
 * descriptors, so these must stay in place after the call. Installing a PPI runs the callbacks
 * registered for its GUID, and registering a callback runs it for the PPIs already installed, so
 * the order of the two does not matter to a module. HOBs, pool blocks and pages are each taken
 * upward from a fixed region and are not given back. FoundationDispatch connects the PPI database
 * to the PEIM dispatcher.
 */
#include "board/Foundation.h"

#include "board/BoardRuntime.h"
#include "board/Serial.h"
#include "platform-core/AssertRecord.h"
#include "platform-core/FoundationContract.h"
#include "platform-core/MemoryMap.h"

namespace {

struct FOUNDATION {
  EFI_PEI_SERVICES Table;
  // Services are handed the address of this pointer, so it lives beside the table and not on a
  // stack.
  EFI_PEI_SERVICES *TablePointer;
  EFI_BOOT_MODE BootMode;
  // In order of installation, which is the order LocatePpi counts instances in.
  const EFI_PEI_PPI_DESCRIPTOR *Ppis[FOUNDATION_MAXIMUM_PPIS];
  UINT32 PpiCount;
  const EFI_PEI_NOTIFY_DESCRIPTOR *Notifies[FOUNDATION_MAXIMUM_NOTIFICATIONS];
  UINT32 NotifyCount;
  UINT32 HobEnd;  // address of the end HOB
  UINT32 PoolNext;
  UINT32 PagesNext;
  // The GUID LocatePpi refuses, null for none; only the pointer is kept, so the GUID must outlive
  // it.
  const EFI_GUID *FailedLocate;
};

FOUNDATION Foundation;

UINT32 Align8(UINT32 Value) { return (Value + 7u) & ~7u; }

EFI_HOB_GENERIC_HEADER *HobAt(UINT32 Address) { return reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(Address); }

EFI_HOB_HANDOFF_INFO_TABLE *Handoff() {
  return reinterpret_cast<EFI_HOB_HANDOFF_INFO_TABLE *>(FOUNDATION_HOB_LIST_BASE);
}

// Must follow every move of HobEnd: it ends the list again and brings the hand-off HOB's end
// address into line.
void WriteEndHob() {
  EFI_HOB_GENERIC_HEADER *End = HobAt(Foundation.HobEnd);
  End->HobType = EFI_HOB_TYPE_END_OF_HOB_LIST;
  End->HobLength = sizeof(EFI_HOB_GENERIC_HEADER);
  End->Reserved = 0;
  Handoff()->EfiEndOfHobList = Foundation.HobEnd;
}

// The next Pages pages of the region, untouched, the hand-off HOB's free
// memory moved past them; 0 when it is exhausted.
UINT32 TakePages(UINTN Pages) {
  // Multiplied in 64 bits: with 4 KiB pages, a request for 0x100000 pages would come to 0 in 32
  // bits and pass the check below.
  const UINT64 Bytes = static_cast<UINT64>(Pages) * MEMORY_PAGE_SIZE;
  if (Pages == 0 || Bytes > FOUNDATION_PAGES_BASE + FOUNDATION_PAGES_SIZE - Foundation.PagesNext) {
    return 0;
  }
  const UINT32 Address = Foundation.PagesNext;
  Foundation.PagesNext += static_cast<UINT32>(Bytes);
  Handoff()->EfiFreeMemoryBottom = Foundation.PagesNext;
  return Address;
}

void RunNotify(const EFI_PEI_NOTIFY_DESCRIPTOR *Notify, VOID *Ppi) {
  (void)Notify->Notify(&Foundation.TablePointer, const_cast<EFI_PEI_NOTIFY_DESCRIPTOR *>(Notify), Ppi);
}

// Callbacks registered for the GUID of Installed, by index: a callback may register more.
void RunNotifies(const EFI_PEI_PPI_DESCRIPTOR *Installed) {
  for (UINT32 I = 0; I < Foundation.NotifyCount; I++) {
    const EFI_PEI_NOTIFY_DESCRIPTOR *N = Foundation.Notifies[I];
    // Flags are tested as well as the GUID, since dispatch-type notifications are stored in the
    // same array.
    if ((N->Flags & EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK) != 0 && BoardSameGuid(N->Guid, Installed->Guid)) {
      RunNotify(N, Installed->Ppi);
    }
  }
}

EFI_STATUS EFIAPI InstallPpi(EFI_PEI_SERVICES **, const EFI_PEI_PPI_DESCRIPTOR *List) {
  return FoundationInstallPpi(List);
}

// Old is found by its descriptor's address, not by its GUID, and New takes over its slot, so the
// other PPIs keep their places. The swap comes before the callbacks, so a callback that locates
// the PPI already gets New.
EFI_STATUS EFIAPI ReInstallPpi(EFI_PEI_SERVICES **, const EFI_PEI_PPI_DESCRIPTOR *Old,
                               const EFI_PEI_PPI_DESCRIPTOR *New) {
  if (Old == nullptr || New == nullptr || (New->Flags & EFI_PEI_PPI_DESCRIPTOR_PPI) == 0 || New->Guid == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  for (UINT32 I = 0; I < Foundation.PpiCount; I++) {
    if (Foundation.Ppis[I] == Old) {
      Foundation.Ppis[I] = New;
      RunNotifies(New);
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI LocatePpi(EFI_PEI_SERVICES **, const EFI_GUID *Guid, UINTN Instance,
                            EFI_PEI_PPI_DESCRIPTOR **Descriptor, VOID **Ppi) {
  if (Guid == nullptr || Ppi == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Comes before the search, so the refusal holds even when the PPI is installed.
  if (Foundation.FailedLocate != nullptr && BoardSameGuid(Guid, Foundation.FailedLocate)) {
    return EFI_NOT_FOUND;
  }
  for (UINT32 I = 0; I < Foundation.PpiCount; I++) {
    const EFI_PEI_PPI_DESCRIPTOR *Entry = Foundation.Ppis[I];
    // Instance counts down only on a matching GUID, because it is tested second: with Instance 1,
    // the first match lowers it to 0 and the second match is returned.
    if (BoardSameGuid(Entry->Guid, Guid) && Instance-- == 0) {
      if (Descriptor != nullptr) {
        *Descriptor = const_cast<EFI_PEI_PPI_DESCRIPTOR *>(Entry);
      }
      *Ppi = Entry->Ppi;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

// Checks the whole list, up to the entry with the terminate flag, and the room for it before
// storing anything, so a refused list leaves no entry registered.
EFI_STATUS EFIAPI NotifyPpi(EFI_PEI_SERVICES **, const EFI_PEI_NOTIFY_DESCRIPTOR *List) {
  if (List == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  constexpr UINT32 KINDS = EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH;
  UINT32 Count = 0;
  for (const EFI_PEI_NOTIFY_DESCRIPTOR *D = List;; D++) {
    if ((D->Flags & KINDS) == 0 || D->Guid == nullptr || D->Notify == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    Count++;
    if ((D->Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) != 0) {
      break;
    }
  }
  if (Count > FOUNDATION_MAXIMUM_NOTIFICATIONS - Foundation.NotifyCount) {
    return EFI_OUT_OF_RESOURCES;
  }
  for (UINT32 I = 0; I < Count; I++) {
    const EFI_PEI_NOTIFY_DESCRIPTOR *D = List + I;
    Foundation.Notifies[Foundation.NotifyCount++] = D;
    // A callback for a PPI already installed runs at once, over the PPIs
    // installed before it (the callback may install more).
    if ((D->Flags & EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK) != 0) {
      // The count is fixed before the callback runs. A PPI the callback installs reaches this
      // notification through RunNotifies, as it is already stored; reading the count anew would
      // run it a second time for the same PPI.
      const UINT32 Installed = Foundation.PpiCount;
      for (UINT32 P = 0; P < Installed; P++) {
        if (BoardSameGuid(Foundation.Ppis[P]->Guid, D->Guid)) {
          RunNotify(D, Foundation.Ppis[P]->Ppi);
        }
      }
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetBootMode(EFI_PEI_SERVICES **, EFI_BOOT_MODE *BootMode) {
  if (BootMode == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *BootMode = Foundation.BootMode;
  return EFI_SUCCESS;
}

// The mode is held twice: GetBootMode answers from the state, while readers of the HOB list see
// the hand-off HOB.
EFI_STATUS EFIAPI SetBootMode(EFI_PEI_SERVICES **, EFI_BOOT_MODE BootMode) {
  Foundation.BootMode = BootMode;
  Handoff()->BootMode = BootMode;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetHobList(EFI_PEI_SERVICES **, VOID **HobList) {
  if (HobList == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *HobList = FoundationHobList();
  return EFI_SUCCESS;
}

// The new HOB is written over the end HOB, and a fresh end HOB is put after it.
EFI_STATUS EFIAPI CreateHob(EFI_PEI_SERVICES **, UINT16 Type, UINT16 Length, VOID **Hob) {
  if (Hob == nullptr || Length < sizeof(EFI_HOB_GENERIC_HEADER) || Type == EFI_HOB_TYPE_END_OF_HOB_LIST) {
    return EFI_INVALID_PARAMETER;
  }
  // HobLength carries the rounded size, so that a reader adding it to a HOB's address lands on the
  // next header: a Length of 0x1A takes 0x20 bytes.
  const UINT32 Size = Align8(Length);
  // The rounded size is tested before it is narrowed to 16 bits, since a Length of 0xFFFF rounds
  // up to 0x10000. The second test also reserves room for the end HOB that must follow.
  if (Size > HOB_MAXIMUM_LENGTH ||
      Foundation.HobEnd + Size + sizeof(EFI_HOB_GENERIC_HEADER) > FOUNDATION_HOB_LIST_BASE + FOUNDATION_HOB_LIST_SIZE) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_HOB_GENERIC_HEADER *Header = HobAt(Foundation.HobEnd);
  // Clears the old end HOB and the padding too, so it has to come before the header is filled in.
  BoardZero(Header, Size);
  Header->HobType = Type;
  Header->HobLength = static_cast<UINT16>(Size);
  Foundation.HobEnd += Size;
  WriteEndHob();
  *Hob = Header;
  return EFI_SUCCESS;
}

// Pages are handed out once and written by no one but their owner: the
// service promises no content and writes none, so the time it takes is not
// charged to the module that asked.
EFI_STATUS EFIAPI AllocatePages(EFI_PEI_SERVICES **, UINT32, UINTN Pages, EFI_PHYSICAL_ADDRESS *Memory) {
  if (Memory == nullptr || Pages == 0) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT32 Address = TakePages(Pages);
  if (Address == 0) {
    return EFI_OUT_OF_RESOURCES;
  }
  *Memory = Address;
  return EFI_SUCCESS;
}

// Pool blocks are rounded up to 8 bytes and filled with POOL_FILL_BYTE, as in
// the emulator, so code that reads what it did not write behaves alike on both.
EFI_STATUS EFIAPI AllocatePool(EFI_PEI_SERVICES **, UINTN Size, VOID **Buffer) {
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Rounded in 64 bits: a Size of 0xFFFFFFFF becomes 0x100000000 and is refused, where 32 bits
  // would wrap it to 0. A Size of 0 succeeds and takes no space.
  const UINT64 Rounded = (static_cast<UINT64>(Size) + 7u) & ~7ull;
  if (Rounded > FOUNDATION_POOL_BASE + FOUNDATION_POOL_SIZE - Foundation.PoolNext) {
    return EFI_OUT_OF_RESOURCES;
  }
  const UINT32 Address = Foundation.PoolNext;
  Foundation.PoolNext += static_cast<UINT32>(Rounded);
  BoardFill(reinterpret_cast<VOID *>(Address), static_cast<UINTN>(Rounded), POOL_FILL_BYTE);
  *Buffer = reinterpret_cast<VOID *>(Address);
  return EFI_SUCCESS;
}

VOID EFIAPI CopyMem(VOID *Destination, const VOID *Source, UINTN Length) { BoardCopy(Destination, Source, Length); }

VOID EFIAPI SetMem(VOID *Buffer, UINTN Size, UINT8 Value) { BoardFill(Buffer, Size, Value); }

// Status codes go to the serial port; an assertion record shows its file,
// line and description.
EFI_STATUS EFIAPI ReportStatusCode(EFI_PEI_SERVICES **, UINT32 Type, UINT32 Value, UINT32 Instance, const EFI_GUID *,
                                   const EFI_STATUS_CODE_DATA *Data) {
  SerialWrite("board: status code type ");
  SerialWriteHex(Type);
  SerialWrite(" value ");
  SerialWriteHex(Value);
  SerialWrite(" instance ");
  SerialWriteDecimal(Instance);
  ASSERT_RECORD_VIEW Assertion;
  if (ReadAssertRecord(Data, &Assertion)) {
    SerialWrite(": assertion at ");
    SerialWrite(Assertion.FileName);
    SerialWrite(":");
    SerialWriteDecimal(Assertion.LineNumber);
    SerialWrite(": ");
    SerialWrite(Assertion.Description);
  }
  SerialWrite("\n");
  return EFI_SUCCESS;
}

// Fills the slots of services the board does not offer, so that a call gets EFI_UNSUPPORTED
// instead of going through a null pointer.
EFI_STATUS EFIAPI Unused(EFI_PEI_SERVICES **) { return EFI_UNSUPPORTED; }

}  // namespace

void FoundationStart(EFI_BOOT_MODE BootMode) {
  // Also empties the PPI and notification lists and lifts any forced LocatePpi failure, as their
  // counts and pointer become zero.
  BoardZero(&Foundation, sizeof(Foundation));
  EFI_PEI_SERVICES &T = Foundation.Table;
  T.Hdr.Signature = PEI_SERVICES_SIGNATURE;
  T.Hdr.Revision = PEI_SERVICES_REVISION;
  T.Hdr.HeaderSize = sizeof(EFI_PEI_SERVICES);
  T.InstallPpi = InstallPpi;
  T.ReInstallPpi = ReInstallPpi;
  T.LocatePpi = LocatePpi;
  T.NotifyPpi = NotifyPpi;
  T.GetBootMode = GetBootMode;
  T.SetBootMode = SetBootMode;
  T.GetHobList = GetHobList;
  T.CreateHob = CreateHob;
  T.FfsFindNextVolume = Unused;
  T.FfsFindNextFile = Unused;
  T.FfsFindSectionData = Unused;
  T.InstallPeiMemory = Unused;
  T.AllocatePages = AllocatePages;
  T.AllocatePool = AllocatePool;
  T.CopyMem = CopyMem;
  T.SetMem = SetMem;
  T.ReportStatusCode = ReportStatusCode;
  T.ResetSystem = Unused;
  Foundation.TablePointer = &Foundation.Table;
  Foundation.BootMode = BootMode;
  Foundation.PoolNext = FOUNDATION_POOL_BASE;
  Foundation.PagesNext = FOUNDATION_PAGES_BASE;

  *Handoff() = StartingHandoffHob(BootMode);
  // The hand-off HOB has to be in place by now, because WriteEndHob stores the list's end address
  // in it.
  Foundation.HobEnd = FOUNDATION_HOB_LIST_BASE + sizeof(EFI_HOB_HANDOFF_INFO_TABLE);
  WriteEndHob();
}

EFI_PEI_SERVICES **FoundationServices() { return &Foundation.TablePointer; }

VOID *FoundationHobList() { return reinterpret_cast<VOID *>(FOUNDATION_HOB_LIST_BASE); }

// The board's own lookup. It does not consult FailedLocate, so BootModule still finds CapsulePpi
// after it has made the module's LocatePpi fail.
VOID *FoundationFindPpi(const EFI_GUID *Guid, const EFI_PEI_PPI_DESCRIPTOR **Descriptor) {
  for (UINT32 I = 0; I < Foundation.PpiCount; I++) {
    if (BoardSameGuid(Foundation.Ppis[I]->Guid, Guid)) {
      if (Descriptor != nullptr) {
        *Descriptor = Foundation.Ppis[I];
      }
      return Foundation.Ppis[I]->Ppi;
    }
  }
  return nullptr;
}

// Checks every descriptor and the room for the list first, so a list refused for either reason
// installs nothing.
EFI_STATUS FoundationInstallPpi(const EFI_PEI_PPI_DESCRIPTOR *List) {
  if (List == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINT32 Count = 0;
  for (const EFI_PEI_PPI_DESCRIPTOR *D = List;; D++) {
    if ((D->Flags & EFI_PEI_PPI_DESCRIPTOR_PPI) == 0 || D->Guid == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    Count++;
    if ((D->Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) != 0) {
      break;
    }
  }
  if (Count > FOUNDATION_MAXIMUM_PPIS - Foundation.PpiCount) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Each PPI is entered before its callbacks run, so they can locate it; those of the first entry
  // do not yet see the second.
  for (UINT32 I = 0; I < Count; I++) {
    Foundation.Ppis[Foundation.PpiCount++] = List + I;
    RunNotifies(List + I);
  }
  return EFI_SUCCESS;
}

// The stored length is rounded up to 8 bytes, so a reader cannot recover Length from it: 5 bytes
// of data after the 24-byte header make 29, stored as 32, with three zero bytes at the end.
bool FoundationAddGuidHob(const EFI_GUID *Name, const VOID *Data, UINT16 Length) {
  VOID *Hob = nullptr;
  // Tested before the sum is narrowed to 16 bits, so that a large Length cannot wrap into a small
  // HOB.
  if (Length > HOB_MAXIMUM_LENGTH - sizeof(EFI_HOB_GUID_TYPE) ||
      EFI_ERROR(CreateHob(FoundationServices(), EFI_HOB_TYPE_GUID_EXTENSION,
                          static_cast<UINT16>(sizeof(EFI_HOB_GUID_TYPE) + Length), &Hob))) {
    return false;
  }
  auto *Guid = static_cast<EFI_HOB_GUID_TYPE *>(Hob);
  Guid->Name = *Name;
  BoardCopy(Guid + 1, Data, Length);
  return true;
}

UINT32 FoundationAllocateBoardPages(UINT32 Pages) {
  const UINT32 Address = TakePages(Pages);
  if (Address != 0) {
    // AllocatePages leaves its pages as they are; here the clearing is part of what the caller is
    // promised.
    BoardZero(reinterpret_cast<VOID *>(Address), static_cast<UINTN>(Pages) * MEMORY_PAGE_SIZE);
  }
  return Address;
}

void FoundationFailLocate(const EFI_GUID *Guid) { Foundation.FailedLocate = Guid; }

namespace {

// Carries the caller's function and its context through the single Context pointer of
// DispatchPeims.
struct IN_PLACE {
  PEIM_ENTER Enter;
  VOID *Context;
};

bool InstalledInDatabase(const EFI_GUID *Guid, VOID *) { return FoundationFindPpi(Guid) != nullptr; }

// A caller's Enter replaces the board's own way in entirely. Without one, the entry point is
// looked up in the file where it lies and called there; a file that yields none gives
// EFI_LOAD_ERROR as its status.
EFI_STATUS EnterInPlace(const UINT8 *File, UINT32 FileSize, VOID *Context) {
  const IN_PLACE *Run = static_cast<const IN_PLACE *>(Context);
  if (Run->Enter != nullptr) {
    return Run->Enter(File, FileSize, Run->Context);
  }
  const PEIM_ENTRY_POINT Entry = PeimEntryInPlace(File, FileSize, nullptr, nullptr);
  return Entry == nullptr ? EFI_LOAD_ERROR : Entry(const_cast<UINT8 *>(File), FoundationServices());
}

}  // namespace

// Can be called again with the same State: BootModule does so after installing the file loader, to
// enter PEIMs whose expressions have become true since.
UINT32 FoundationDispatch(const FV_VOLUME &Volume, DISPATCH_STATE *State, PEIM_ENTER Enter, VOID *Context) {
  IN_PLACE Run = {Enter, Context};
  return DispatchPeims(Volume, State, InstalledInDatabase, EnterInPlace, &Run);
}
