/*
 * Boots the capsule module from the ROM's volume, then calls the services of the CapsulePpi it
 * publishes. BootModule dispatches the volume once to enter the module in place and again, with
 * the same dispatch state, after the file loader is installed; in between and afterwards it checks
 * from which copy of the module the PPI is published. RunServices makes the four service calls in
 * order, each depending on the one before, and the two writing functions print what it recorded.
 * FoundationStart must have run first, and the code after each BoardBootFailed call counts on that
 * call not returning.
 */
#include "board/ModuleBoot.h"

#include "Platform/Generic/Pei/PiAdapter/PiAdapter.h"

#include "board/BoardExit.h"
#include "board/BoardMemoryMap.h"
#include "board/BoardPpis.h"
#include "board/BoardRuntime.h"
#include "board/Foundation.h"
#include "board/PortIo.h"
#include "board/Processor.h"
#include "board/Serial.h"
#include "board/StatusText.h"
#include "board/Timer.h"
#include "platform-core/FirmwareFileSystem.h"
#include "platform-core/Pe32Image.h"
#include "platform-core/PeimDispatch.h"

namespace {

// DD66725F-5EF0-44F6-913F-EB032DAC6859
constexpr EFI_GUID CAPSULE_PPI_GUID = {0xDD66725F, 0x5EF0, 0x44F6, {0x91, 0x3F, 0xEB, 0x03, 0x2D, 0xAC, 0x68, 0x59}};
constexpr UINT32 CAPD_HEADER_BYTES = 8;  // "CapD" and CapsuleSize

// Ran is set after the call and tells a service that ran from one that was skipped; a skipped one
// keeps its SERVICE_CALL as the caller prepared it.
template <typename WORK>
void Time(SERVICE_CALL *Call, WORK &&Work) {
  const UINT64 Start = ReadTimeStamp();
  Call->Status = Work();
  Call->Microseconds = MicrosecondsBetween(Start, ReadTimeStamp());
  Call->Ran = true;
}

// The end shown is the last byte, not the one after it: base 0x1000 and size 0x200 give 0x1000 to
// 0x11FF.
void WriteRange(const char *What, UINT32 Base, UINT32 Size) {
  SerialWrite(What);
  SerialWriteHex(Base);
  SerialWrite("-");
  SerialWriteHex(Base + Size - 1);
}

// One unsigned comparison covers both ends, as an address below Base wraps to a large value: with
// Base 0x1000 and Size 0x200, 0x11FF gives 0x1FF and is inside, while 0xFFF gives 0xFFFFFFFF and
// is outside.
bool Inside(const VOID *Address, UINT32 Base, UINT32 Size) { return reinterpret_cast<UINT32>(Address) - Base < Size; }

// The PI adapter's dispatch once the loader is installed: on a PI-only
// platform it must have run and succeeded, on the other it must not have run.
void CheckAdapter(const DISPATCH_STATE &Dispatch, bool Pi) {
  const PEIM_RECORD *Adapter = DispatchFind(Dispatch, PI_ADAPTER_FILE_GUID);
  if (Adapter == nullptr) {
    BoardBootFailed("the ROM's volume holds no PI adapter file", EFI_NOT_FOUND);
  }
  if (Adapter->State != PEIM_STATE::DISPATCHED) {
    // Being left undispatched is a failure only on a PI platform; on the other it is the expected
    // result.
    if (Pi) {
      BoardBootFailed("the PI adapter was not dispatched with PI's PPIs installed", EFI_NOT_READY);
    }
    SerialWrite("board: PI adapter not dispatched: its expression waits for PI's PPIs\n");
    return;
  }
  SerialWrite("board: PI adapter dispatched, its entry point returned ");
  SerialWrite(StatusText(Adapter->EntryStatus));
  SerialWrite("\n");
  if (!Pi) {
    BoardBootFailed("the PI adapter ran on a platform with the module's own PPIs", EFI_LOAD_ERROR);
  }
  if (EFI_ERROR(Adapter->EntryStatus)) {
    BoardBootFailed("the PI adapter's entry point failed", Adapter->EntryStatus);
  }
}

// The capsule-volume HOB CapsuleCreateState added: the last one in the list.
VOID FindCapsuleHob(SERVICE_RESULTS *R) {
  for (auto *Hob = static_cast<const EFI_HOB_GENERIC_HEADER *>(FoundationHobList());
       Hob->HobType != EFI_HOB_TYPE_END_OF_HOB_LIST;
       Hob = reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(reinterpret_cast<const UINT8 *>(Hob) + Hob->HobLength)) {
    // The walk goes on after a match, so a later capsule HOB replaces an earlier one in R.
    if (Hob->HobType == EFI_HOB_TYPE_CV) {
      const auto *Capsule = reinterpret_cast<const EFI_HOB_UEFI_CAPSULE *>(Hob);
      R->HasHob = true;
      R->HobBase = Capsule->BaseAddress;
      R->HobLength = Capsule->Length;
    }
    // A length of zero would keep the walk on the same HOB for ever.
    if (Hob->HobLength == 0) {
      break;
    }
  }
}

}  // namespace

// Returns the PPI as last published: from the copy in RAM, or from the ROM on S3 resume. The file
// loader is installed only after the first dispatch, so that the publication from ROM can be
// checked before the module is able to copy itself.
const CAPSULE_PPI *BootModule(EFI_BOOT_MODE BootMode, bool FailLocateCapsulePpi, bool Pi) {
  // The volume's PEIMs are dispatched by their dependency expressions: the
  // module at once, the PI adapter once PI's two PPIs are installed.
  FV_VOLUME Volume;
  FV_FILE Module;
  FV_SECTION Section;
  PE32_HEADERS Pe;
  // The chain stops at the first fault, so each step reads only what the step before filled in.
  // Module.Offset counts from the volume's start and Section.DataOffset from the file's.
  if (FvParseVolume(reinterpret_cast<const UINT8 *>(BOARD_VOLUME_BASE), BOARD_VOLUME_MAX_SIZE, &Volume, nullptr) !=
          FV_FAULT::NONE ||
      FvFindFile(Volume, FV_FILE_TYPE_PEIM, &Module, nullptr) != FV_FAULT::NONE ||
      FvFindSection(Volume.Data + Module.Offset, Module.Size, FFS_SECTION_PE32, &Section, nullptr) != FV_FAULT::NONE ||
      Pe32Parse(Volume.Data + Module.Offset + Section.DataOffset, Section.DataSize, &Pe, nullptr) != PE32_FAULT::NONE) {
    BoardBootFailed("the ROM's volume holds no PEIM file with a PE32 image", EFI_NOT_FOUND);
  }
  auto *File = const_cast<UINT8 *>(Volume.Data + Module.Offset);
  const UINT8 *Image = File + Section.DataOffset;
  const UINT32 RomImage = reinterpret_cast<UINT32>(Image);
  NoteModuleImage("module image in ROM", RomImage, Pe.SizeOfImage);
  SerialWrite("board: module file at ");
  SerialWriteHex(reinterpret_cast<UINT32>(File));
  WriteRange("; image in place in ROM ", RomImage, Pe.SizeOfImage);
  SerialWrite(", entry ");
  SerialWriteHex(RomImage + Pe.AddressOfEntryPoint);
  SerialWrite("\n");

  // Shared by both dispatches, so the second one knows which PEIMs have already been entered.
  static DISPATCH_STATE Dispatch;
  if (!DispatchStart(Volume, &Dispatch)) {
    BoardBootFailed("the ROM's volume holds more PEIMs than the dispatcher takes", EFI_OUT_OF_RESOURCES);
  }
  (void)FoundationDispatch(Volume, &Dispatch);
  const PEIM_RECORD *ModuleRecord = DispatchFind(Dispatch, Module.Name);
  if (ModuleRecord == nullptr || ModuleRecord->State != PEIM_STATE::DISPATCHED) {
    BoardBootFailed("the module's file was not dispatched", EFI_NOT_READY);
  }
  // Being dispatched means only that the file was entered; whether its entry point succeeded is a
  // separate check.
  const EFI_STATUS Entered = ModuleRecord->EntryStatus;
  SerialWrite("board: module dispatched, _ModuleEntryPoint returned ");
  SerialWrite(StatusText(Entered));
  SerialWrite("\n");
  if (EFI_ERROR(Entered)) {
    BoardBootFailed("the entry point failed", Entered);
  }
  const EFI_PEI_PPI_DESCRIPTOR *Published = nullptr;
  const VOID *Ppi = FoundationFindPpi(&CAPSULE_PPI_GUID, &Published);
  // The descriptor's address shows which copy of the module installed the PPI, so finding the GUID
  // alone is not enough.
  if (Ppi == nullptr || !Inside(Published, RomImage, Pe.SizeOfImage)) {
    BoardBootFailed("CapsulePpi is not published from the ROM image", EFI_NOT_FOUND);
  }
  SerialWrite("board: CapsulePpi published from ROM: descriptor ");
  SerialWriteHex(reinterpret_cast<UINT32>(Published));
  SerialWrite("\n");

  if (FailLocateCapsulePpi) {
    SerialWrite("board: LocatePpi of CapsulePpi fails from now on\n");
    // Placed after the check of the ROM publication and before the loader is installed, so it acts
    // on what the module does from then on. The board's own lookups go through FoundationFindPpi
    // and are not affected.
    FoundationFailLocate(&CAPSULE_PPI_GUID);
  }
  // Callbacks registered for the loader's GUID run inside this call; the dispatch after it is for
  // PEIMs whose expressions waited for the PPI.
  const EFI_STATUS Installed = InstallFileLoader(Pi);
  if (EFI_ERROR(Installed)) {
    BoardBootFailed("installing the file loader failed", Installed);
  }
  SerialWrite(Pi ? "board: PI's load-file PPI installed\n" : "board: file loader installed\n");
  (void)FoundationDispatch(Volume, &Dispatch);
  CheckAdapter(Dispatch, Pi);
  UINT32 Loads = 0;
  const BOARD_LOADED_IMAGE *Loaded = LoadedImages(&Loads);
  // Looked up again because re-publishing replaces the descriptor; the values found before still
  // belong to the ROM image.
  Ppi = FoundationFindPpi(&CAPSULE_PPI_GUID, &Published);
  if (BootMode == BOOT_ON_S3_RESUME) {
    // A load counts as a failure here even if the PPI is still published from the ROM.
    if (Loads != 0 || !Inside(Published, RomImage, Pe.SizeOfImage)) {
      BoardBootFailed("on S3 resume the module left the ROM", EFI_LOAD_ERROR);
    }
    SerialWrite("board: S3 resume: no shadowing; CapsulePpi stays published from ROM\n");
  } else {
    if (Loads == 0) {
      BoardBootFailed("the module did not shadow itself", EFI_LOAD_ERROR);
    }
    // The latest load is taken as the module's copy, and the descriptor must lie inside it.
    const BOARD_LOADED_IMAGE &Copy = Loaded[Loads - 1];
    NoteModuleImage("shadowed copy of the module", Copy.Base, Copy.Size);
    WriteRange("board: shadowed: copy at ", Copy.Base, Copy.Size);
    SerialWrite(", entry ");
    SerialWriteHex(Copy.EntryPoint);
    SerialWrite("\n");
    if (!Inside(Published, Copy.Base, Copy.Size)) {
      BoardBootFailed("CapsulePpi is not re-published from the copy in RAM", EFI_LOAD_ERROR);
    }
    SerialWrite("board: CapsulePpi re-published from RAM: descriptor ");
    SerialWriteHex(reinterpret_cast<UINT32>(Published));
    SerialWrite("\n");
  }
  SerialWrite("board: boot EFI_SUCCESS\n");
  return static_cast<const CAPSULE_PPI *>(Ppi);
}

// Stops at the first step whose result the next one needs, and the steps not reached keep Ran as
// it was. With AS_PLATFORM a check that does not succeed ends the run; with another order
// coalescing is tried regardless.
void RunServices(const CAPSULE_PPI *Ppi, SERVICE_ORDER Order, UINT64 RangeBase, UINT64 RangeSize, bool Authenticate,
                 SERVICE_RESULTS *R) {
  EFI_PEI_SERVICES **Services = FoundationServices();
  Time(&R->Check, [&] { return Ppi->CheckCapsuleUpdate(Services); });
  if (Order == SERVICE_ORDER::AS_PLATFORM && R->Check.Status != EFI_SUCCESS) {
    return;
  }
  // Addresses are 32 bits wide here, so the range has to lie below 4 GiB.
  VOID *Base = reinterpret_cast<VOID *>(static_cast<UINT32>(RangeBase));
  UINTN Size = static_cast<UINTN>(RangeSize);
  // Base and Size go in as the memory range and are read back after the call. They are recorded
  // whatever the status, but used further only on success.
  Time(&R->Coalesce, [&] { return Ppi->CapsuleCoalesce(Services, &Base, &Size); });
  R->MemoryBase = reinterpret_cast<UINT32>(Base);
  R->MemorySize = Size;
  if (!Authenticate || R->Coalesce.Status != EFI_SUCCESS) {
    return;
  }
  UINT32 CapsuleSize;
  // CapsuleSize is the header's second field, after the four bytes of "CapD".
  BoardCopy(&CapsuleSize, static_cast<UINT8 *>(Base) + 4, sizeof(CapsuleSize));
  // CapsuleSize does not count the header, so its 8 bytes are added: 0x1000 is passed as 0x1008.
  Time(&R->Authenticate, [&] { return Ppi->CapsuleAuthenticate(Services, Base, CapsuleSize + CAPD_HEADER_BYTES); });
  if (R->Authenticate.Status != EFI_SUCCESS) {
    return;
  }
  Time(&R->CreateState, [&] { return Ppi->CapsuleCreateState(Services, Base); });
  // Searched only after success, since a capsule HOB already in the list would otherwise be
  // reported as this call's.
  if (R->CreateState.Status == EFI_SUCCESS) {
    FindCapsuleHob(R);
  }
}

void WriteServiceTimes(const SERVICE_RESULTS &R) {
  // Calls and Names are read by the same index, so their order must agree.
  const SERVICE_CALL *Calls[] = {&R.Check, &R.Coalesce, &R.Authenticate, &R.CreateState};
  const char *Names[] = {"CheckCapsuleUpdate", "CapsuleCoalesce", "CapsuleAuthenticate", "CapsuleCreateState"};
  SerialWrite("board: microseconds");
  for (UINT32 I = 0; I < 4; I++) {
    SerialWrite(" ");
    SerialWrite(Names[I]);
    SerialWrite("=");
    if (Calls[I]->Ran) {
      SerialWriteDecimal(Calls[I]->Microseconds);
    } else {
      // A dash marks a service that did not run, which a time of 0 could not show.
      SerialWrite("-");
    }
  }
  SerialWrite("\n");
}

// Writes one member of a JSON object: the first opens the brace, later ones begin with a comma,
// and the closing brace is left to the caller. Name is written as it is, so it must need no
// escaping. A service that did not run becomes null, without quotes.
void WriteServiceField(const char *Name, const SERVICE_CALL &Call, bool First) {
  SerialWrite(First ? "{\"" : ", \"");
  SerialWrite(Name);
  SerialWrite("\": ");
  if (!Call.Ran) {
    SerialWrite("null");
    return;
  }
  SerialWrite("\"");
  SerialWrite(StatusText(Call.Status));
  SerialWrite("\"");
}
