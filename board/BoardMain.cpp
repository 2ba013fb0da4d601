// The board's PEI phase, from the boot code's call on: the processor set up,
// the inputs read, the Foundation started with the PPIs of other modules, the
// module entered in place from the ROM and shadowed once the file loader is
// installed, then the capsule services called through the published
// CapsulePpi and the results reported on the serial port: a log, then one
// JSON line, then the exit value through QEMU's isa-debug-exit device.
#include "Platform/Generic/Pei/Capsule/CapsulePpi.h"
#include "Platform/Generic/Pei/PiAdapter/PiAdapter.h"
#include "board/BoardInputs.h"
#include "board/BoardMemoryMap.h"
#include "board/BoardPpis.h"
#include "board/BoardRuntime.h"
#include "board/Foundation.h"
#include "board/FwCfg.h"
#include "board/PortIo.h"
#include "board/Processor.h"
#include "board/Serial.h"
#include "board/StatusText.h"
#include "board/Timer.h"
#include "platform-core/FirmwareFileSystem.h"
#include "platform-core/Pe32Image.h"
#include "platform-core/PeimDispatch.h"
#include "support/KeyPolicyHob.h"

namespace {

// DD66725F-5EF0-44F6-913F-EB032DAC6859
constexpr EFI_GUID CAPSULE_PPI_GUID = {0xDD66725F, 0x5EF0, 0x44F6, {0x91, 0x3F, 0xEB, 0x03, 0x2D, 0xAC, 0x68, 0x59}};
constexpr UINT32 CAPD_HEADER_BYTES = 8;  // "CapD" and CapsuleSize

// A service's outcome; Ran is false for one that was not called.
struct CALL {
  bool Ran;
  EFI_STATUS Status;
  UINT64 Microseconds;
};

struct UPDATE_RESULTS {
  CALL Check, Coalesce, Authenticate, CreateState;
  UINT64 MemoryBase;
  UINT64 MemorySize;
  bool HasHob;
  UINT64 HobBase;
  UINT64 HobLength;
};

[[noreturn]] void Exit(UINT8 Value) {
  SerialWrite("board: exit ");
  SerialWriteDecimal(Value);
  SerialWrite("\n");
  PortWrite8(BOARD_DEBUG_EXIT_PORT, Value);
  HaltForever();
}

[[noreturn]] void BootFailed(const char *Why, EFI_STATUS Status) {
  SerialWrite("board: boot failed: ");
  SerialWrite(Why);
  SerialWrite(" (");
  SerialWrite(StatusText(Status));
  SerialWrite(")\n");
  Exit(BOARD_EXIT_BOOT_FAILED);
}

template <typename WORK>
void Time(CALL *Call, WORK &&Work) {
  const UINT64 Start = ReadTimeStamp();
  Call->Status = Work();
  Call->Microseconds = MicrosecondsBetween(Start, ReadTimeStamp());
  Call->Ran = true;
}

void WriteRange(const char *What, UINT32 Base, UINT32 Size) {
  SerialWrite(What);
  SerialWriteHex(Base);
  SerialWrite("-");
  SerialWriteHex(Base + Size - 1);
}

bool Inside(const VOID *Address, UINT32 Base, UINT32 Size) { return reinterpret_cast<UINT32>(Address) - Base < Size; }

// The services in the order a platform's capsule module calls them.
void RunUpdatePath(const CAPSULE_PPI *Ppi, const BOARD_INPUTS &In, UPDATE_RESULTS *R) {
  EFI_PEI_SERVICES **Services = FoundationServices();
  Time(&R->Check, [&] { return Ppi->CheckCapsuleUpdate(Services); });
  VOID *Base = reinterpret_cast<VOID *>(static_cast<UINT32>(In.RangeBase));
  UINTN Size = static_cast<UINTN>(In.RangeSize);
  Time(&R->Coalesce, [&] { return Ppi->CapsuleCoalesce(Services, &Base, &Size); });
  R->MemoryBase = reinterpret_cast<UINT32>(Base);
  R->MemorySize = Size;
  if (In.KeyCount == 0 || R->Coalesce.Status != EFI_SUCCESS) {
    return;
  }
  UINT32 CapsuleSize;
  BoardCopy(&CapsuleSize, static_cast<UINT8 *>(Base) + 4, sizeof(CapsuleSize));
  Time(&R->Authenticate, [&] { return Ppi->CapsuleAuthenticate(Services, Base, CapsuleSize + CAPD_HEADER_BYTES); });
  if (R->Authenticate.Status != EFI_SUCCESS) {
    return;
  }
  Time(&R->CreateState, [&] { return Ppi->CapsuleCreateState(Services, Base); });
  // The capsule-volume HOB it added: the last one in the list.
  for (auto *Hob = static_cast<const EFI_HOB_GENERIC_HEADER *>(FoundationHobList());
       Hob->HobType != EFI_HOB_TYPE_END_OF_HOB_LIST;
       Hob = reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(reinterpret_cast<const UINT8 *>(Hob) + Hob->HobLength)) {
    if (Hob->HobType == EFI_HOB_TYPE_CV && R->CreateState.Status == EFI_SUCCESS) {
      const auto *Capsule = reinterpret_cast<const EFI_HOB_UEFI_CAPSULE *>(Hob);
      R->HasHob = true;
      R->HobBase = Capsule->BaseAddress;
      R->HobLength = Capsule->Length;
    }
    if (Hob->HobLength == 0) {
      break;
    }
  }
}

void WriteStatusField(const char *Name, const CALL &Call, bool First = false) {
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

// The report: a timing line for the driver, then one JSON object with the
// keys of the host emulator's replay report.
void Report(const UPDATE_RESULTS &R) {
  const CALL *Calls[] = {&R.Check, &R.Coalesce, &R.Authenticate, &R.CreateState};
  const char *Names[] = {"CheckCapsuleUpdate", "CapsuleCoalesce", "CapsuleAuthenticate", "CapsuleCreateState"};
  SerialWrite("board: microseconds");
  for (UINT32 I = 0; I < 4; I++) {
    SerialWrite(" ");
    SerialWrite(Names[I]);
    SerialWrite("=");
    if (Calls[I]->Ran) {
      SerialWriteDecimal(Calls[I]->Microseconds);
    } else {
      SerialWrite("-");
    }
  }
  SerialWrite("\n");
  WriteStatusField("check", R.Check, true);
  WriteStatusField("coalesce", R.Coalesce);
  SerialWrite(", \"memory_base\": ");
  SerialWriteDecimal(R.MemoryBase);
  SerialWrite(", \"memory_size\": ");
  SerialWriteDecimal(R.MemorySize);
  WriteStatusField("authenticate", R.Authenticate);
  WriteStatusField("create_state", R.CreateState);
  SerialWrite(", \"hob\": ");
  if (R.HasHob) {
    SerialWrite("{\"base\": ");
    SerialWriteDecimal(R.HobBase);
    SerialWrite(", \"length\": ");
    SerialWriteDecimal(R.HobLength);
    SerialWrite("}");
  } else {
    SerialWrite("null");
  }
  SerialWrite("}\n");
}

// The PI adapter's dispatch once the loader is installed: on a PI-only
// platform it must have run and succeeded, on the other it must not have run.
void CheckAdapter(const DISPATCH_STATE &Dispatch, bool Pi) {
  const PEIM_RECORD *Adapter = DispatchFind(Dispatch, PI_ADAPTER_FILE_GUID);
  if (Adapter == nullptr) {
    BootFailed("the ROM's volume holds no PI adapter file", EFI_NOT_FOUND);
  }
  if (Adapter->State != PEIM_STATE::DISPATCHED) {
    if (Pi) {
      BootFailed("the PI adapter was not dispatched with PI's PPIs installed", EFI_NOT_READY);
    }
    SerialWrite("board: PI adapter not dispatched: its expression waits for PI's PPIs\n");
    return;
  }
  SerialWrite("board: PI adapter dispatched, its entry point returned ");
  SerialWrite(StatusText(Adapter->EntryStatus));
  SerialWrite("\n");
  if (!Pi) {
    BootFailed("the PI adapter ran on a platform with the module's own PPIs", EFI_LOAD_ERROR);
  }
  if (EFI_ERROR(Adapter->EntryStatus)) {
    BootFailed("the PI adapter's entry point failed", Adapter->EntryStatus);
  }
}

// Waits for the driver's byte on the serial port: it reads memory back meanwhile.
void HoldForDriver() {
  SerialWrite("board: holding for the driver\n");
  UINT8 Byte;
  while (!SerialTryRead(&Byte)) {
    __asm__ volatile("pause");
  }
}

}  // namespace

extern "C" [[noreturn]] void BoardMain() {
  const PROCESSOR_FEATURES Cpu = ReadProcessorFeatures();
  EnableSse(Cpu);
  InstallExceptionHandlers();
  EnablePaging();
  SerialWrite("board: reset vector to flat 32-bit protected mode, ring 0; paging on, ROM read-only\n");
  SerialWrite("board: cpu ");
  SerialWrite(Cpu.Vendor);
  SerialWrite(Cpu.Sse2 ? ", SSE2 yes" : ", SSE2 no");
  SerialWrite(Cpu.Sse41 ? ", SSE4.1 yes" : ", SSE4.1 no");
  SerialWrite(Cpu.ShaExtensions ? ", SHA extensions yes\n" : ", SHA extensions no\n");
  CalibrateTimer();

  if (!FwCfgPresent()) {
    SerialWrite("board: no fw_cfg device\n");
    Exit(BOARD_EXIT_BAD_INPUT);
  }
  BOARD_INPUTS In;
  if (!ReadBoardInputs(&In)) {
    Exit(BOARD_EXIT_BAD_INPUT);
  }
  const UINT64 Ram = FwCfgRamSize();
  SerialWrite("board: RAM ");
  SerialWriteHex(Ram);
  SerialWrite(" bytes; boot mode ");
  SerialWriteHex(In.BootMode, 2);
  SerialWrite("\n");
  if (Ram < BOARD_MINIMUM_RAM) {
    SerialWrite("board: the Foundation's memory needs RAM up to ");
    SerialWriteHex(BOARD_MINIMUM_RAM);
    SerialWrite("\n");
    Exit(BOARD_EXIT_BAD_INPUT);
  }

  FoundationStart(In.BootMode);
  if (In.KeyCount != 0) {
    InstallKeyProvider(In.Keys, In.KeySizes, In.KeyCount);
  }
  if (In.HasPolicy) {
    KEY_POLICY_HOB_DATA Policy = {In.PrimaryKeyOnly};
    if (!FoundationAddGuidHob(&KeyPolicyHobGuid, &Policy, sizeof(Policy))) {
      BootFailed("the HOB list has no room for the key-policy HOB", EFI_OUT_OF_RESOURCES);
    }
  }
  InstallVariablePpi(In.HasVariable, In.Variable, In.PiPlatform);
  SerialWrite(In.PiPlatform ? "board: platform pi: only PI's load-file and read-only variable PPIs\n"
                            : "board: platform framework\n");
  SerialWrite("board: key provider with ");
  SerialWriteDecimal(In.KeyCount);
  SerialWrite(In.HasPolicy ? " keys, key-policy HOB" : " keys, no key-policy HOB");
  SerialWrite(In.HasVariable ? ", \"CapsuleUpdateData\" set\n" : ", no \"CapsuleUpdateData\"\n");

  // The module's file in the ROM's volume, the volume checked whole first;
  // its image executes in place there. The volume's PEIMs are dispatched by
  // their dependency expressions: the module at once, the PI adapter once
  // PI's two PPIs are installed.
  FV_VOLUME Volume;
  FV_FILE Module;
  FV_SECTION Section;
  PE32_HEADERS Pe;
  if (FvParseVolume(reinterpret_cast<const UINT8 *>(BOARD_VOLUME_BASE), BOARD_VOLUME_MAX_SIZE, &Volume, nullptr) !=
          FV_FAULT::NONE ||
      FvFindFile(Volume, FV_FILE_TYPE_PEIM, &Module, nullptr) != FV_FAULT::NONE ||
      FvFindSection(Volume.Data + Module.Offset, Module.Size, FFS_SECTION_PE32, &Section, nullptr) != FV_FAULT::NONE ||
      Pe32Parse(Volume.Data + Module.Offset + Section.DataOffset, Section.DataSize, &Pe, nullptr) != PE32_FAULT::NONE) {
    BootFailed("the ROM's volume holds no PEIM file with a PE32 image", EFI_NOT_FOUND);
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

  static DISPATCH_STATE Dispatch;
  if (!DispatchStart(Volume, &Dispatch)) {
    BootFailed("the ROM's volume holds more PEIMs than the dispatcher takes", EFI_OUT_OF_RESOURCES);
  }
  (void)FoundationDispatch(Volume, &Dispatch);
  const PEIM_RECORD *ModuleRecord = DispatchFind(Dispatch, Module.Name);
  if (ModuleRecord == nullptr || ModuleRecord->State != PEIM_STATE::DISPATCHED) {
    BootFailed("the module's file was not dispatched", EFI_NOT_READY);
  }
  const EFI_STATUS Entered = ModuleRecord->EntryStatus;
  SerialWrite("board: module dispatched, _ModuleEntryPoint returned ");
  SerialWrite(StatusText(Entered));
  SerialWrite("\n");
  if (EFI_ERROR(Entered)) {
    BootFailed("the entry point failed", Entered);
  }
  const EFI_PEI_PPI_DESCRIPTOR *Published = nullptr;
  const VOID *Ppi = FoundationFindPpi(&CAPSULE_PPI_GUID, &Published);
  if (Ppi == nullptr || !Inside(Published, RomImage, Pe.SizeOfImage)) {
    BootFailed("CapsulePpi is not published from the ROM image", EFI_NOT_FOUND);
  }
  SerialWrite("board: CapsulePpi published from ROM: descriptor ");
  SerialWriteHex(reinterpret_cast<UINT32>(Published));
  SerialWrite("\n");

  if (In.FailLocateCapsulePpi) {
    SerialWrite("board: LocatePpi of CapsulePpi fails from now on\n");
    FoundationFailLocate(&CAPSULE_PPI_GUID);
  }
  const EFI_STATUS Installed = InstallFileLoader(In.PiPlatform);
  if (EFI_ERROR(Installed)) {
    BootFailed("installing the file loader failed", Installed);
  }
  SerialWrite(In.PiPlatform ? "board: PI's load-file PPI installed\n" : "board: file loader installed\n");
  (void)FoundationDispatch(Volume, &Dispatch);
  CheckAdapter(Dispatch, In.PiPlatform);
  UINT32 Loads = 0;
  const BOARD_LOADED_IMAGE *Loaded = LoadedImages(&Loads);
  Ppi = FoundationFindPpi(&CAPSULE_PPI_GUID, &Published);
  if (In.BootMode == BOOT_ON_S3_RESUME) {
    if (Loads != 0 || !Inside(Published, RomImage, Pe.SizeOfImage)) {
      BootFailed("on S3 resume the module left the ROM", EFI_LOAD_ERROR);
    }
    SerialWrite("board: S3 resume: no shadowing; CapsulePpi stays published from ROM\n");
  } else {
    if (Loads == 0) {
      BootFailed("the module did not shadow itself", EFI_LOAD_ERROR);
    }
    const BOARD_LOADED_IMAGE &Copy = Loaded[Loads - 1];
    NoteModuleImage("shadowed copy of the module", Copy.Base, Copy.Size);
    WriteRange("board: shadowed: copy at ", Copy.Base, Copy.Size);
    SerialWrite(", entry ");
    SerialWriteHex(Copy.EntryPoint);
    SerialWrite("\n");
    if (!Inside(Published, Copy.Base, Copy.Size)) {
      BootFailed("CapsulePpi is not re-published from the copy in RAM", EFI_LOAD_ERROR);
    }
    SerialWrite("board: CapsulePpi re-published from RAM: descriptor ");
    SerialWriteHex(reinterpret_cast<UINT32>(Published));
    SerialWrite("\n");
  }
  SerialWrite("board: boot EFI_SUCCESS\n");

  UPDATE_RESULTS Results = {};
  if (In.HasRange) {
    RunUpdatePath(static_cast<const CAPSULE_PPI *>(Ppi), In, &Results);
    if (Results.CreateState.Ran && Results.CreateState.Status == EFI_SUCCESS && Results.Check.Status == EFI_SUCCESS) {
      SerialWrite("board: update path complete: every service EFI_SUCCESS\n");
    }
  }
  Report(Results);
  if (In.Hold) {
    HoldForDriver();
  }
  Exit(BOARD_EXIT_DONE);
}
