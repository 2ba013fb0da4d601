// The board's PEI phase, from the boot code's call on: the processor set up,
// then one of the board's two ways of running. Booted from a flash this board
// made (its boot block holds the key record), it runs the update cycle
// (UpdateCycle.h). Otherwise its inputs come from fw_cfg: the Foundation
// started with the PPIs of other modules, the module entered in place from
// the ROM and shadowed once the file loader is installed, then the capsule
// services called through the published CapsulePpi and the results reported
// on the serial port: a log, then one JSON line, then the exit value through
// QEMU's isa-debug-exit device.
#include "board/BoardExit.h"
#include "board/BoardFlash.h"
#include "board/BoardInputs.h"
#include "board/BoardMemoryMap.h"
#include "board/BoardPpis.h"
#include "board/Foundation.h"
#include "board/FwCfg.h"
#include "board/ModuleBoot.h"
#include "board/Processor.h"
#include "board/Serial.h"
#include "board/Timer.h"
#include "board/UpdateCycle.h"
#include "support/KeyPolicyHob.h"

namespace {

// The report: a timing line for the driver, then one JSON object with the
// keys of the host emulator's replay report.
void Report(const SERVICE_RESULTS &R) {
  WriteServiceTimes(R);
  WriteServiceField("check", R.Check, true);
  WriteServiceField("coalesce", R.Coalesce);
  SerialWrite(", \"memory_base\": ");
  SerialWriteDecimal(R.MemoryBase);
  SerialWrite(", \"memory_size\": ");
  SerialWriteDecimal(R.MemorySize);
  WriteServiceField("authenticate", R.Authenticate);
  WriteServiceField("create_state", R.CreateState);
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

// Waits for the driver's byte on the serial port: it reads memory back meanwhile.
void HoldForDriver() {
  SerialWrite("board: holding for the driver\n");
  UINT8 Byte;
  while (!SerialTryRead(&Byte)) {
    __asm__ volatile("pause");
  }
}

// The board driven from fw_cfg: one boot, the services called once.
[[noreturn]] void RunFromInputs() {
  BOARD_INPUTS In;
  if (!ReadBoardInputs(&In)) {
    BoardExit(BOARD_EXIT_BAD_INPUT);
  }
  SerialWrite("board: boot mode ");
  SerialWriteHex(In.BootMode, 2);
  SerialWrite("\n");
  FoundationStart(In.BootMode);
  if (In.KeyCount != 0) {
    InstallKeyProvider(In.Keys, In.KeySizes, In.KeyCount);
  }
  if (In.HasPolicy) {
    KEY_POLICY_HOB_DATA Policy = {In.PrimaryKeyOnly};
    if (!FoundationAddGuidHob(&KeyPolicyHobGuid, &Policy, sizeof(Policy))) {
      BoardBootFailed("the HOB list has no room for the key-policy HOB", EFI_OUT_OF_RESOURCES);
    }
  }
  InstallVariablePpi(In.HasVariable, In.Variable, In.PiPlatform);
  SerialWrite(In.PiPlatform ? "board: platform pi: only PI's load-file and read-only variable PPIs\n"
                            : "board: platform framework\n");
  SerialWrite("board: key provider with ");
  SerialWriteDecimal(In.KeyCount);
  SerialWrite(In.HasPolicy ? " keys, key-policy HOB" : " keys, no key-policy HOB");
  SerialWrite(In.HasVariable ? ", \"CapsuleUpdateData\" set\n" : ", no \"CapsuleUpdateData\"\n");

  const CAPSULE_PPI *Ppi = BootModule(In.BootMode, In.FailLocateCapsulePpi, In.PiPlatform);
  SERVICE_RESULTS Results = {};
  if (In.HasRange) {
    RunServices(Ppi, SERVICE_ORDER::AS_REPLAY, In.RangeBase, In.RangeSize, In.KeyCount != 0, &Results);
    if (Results.CreateState.Ran && Results.CreateState.Status == EFI_SUCCESS && Results.Check.Status == EFI_SUCCESS) {
      SerialWrite("board: update path complete: every service EFI_SUCCESS\n");
    }
  }
  Report(Results);
  if (In.Hold) {
    HoldForDriver();
  }
  BoardExit(BOARD_EXIT_DONE);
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
    BoardExit(BOARD_EXIT_BAD_INPUT);
  }
  const UINT64 Ram = FwCfgRamSize();
  SerialWrite("board: RAM ");
  SerialWriteHex(Ram);
  SerialWrite(" bytes\n");
  if (Ram < BOARD_MINIMUM_RAM) {
    SerialWrite("board: the Foundation's memory needs RAM up to ");
    SerialWriteHex(BOARD_MINIMUM_RAM);
    SerialWrite("\n");
    BoardExit(BOARD_EXIT_BAD_INPUT);
  }
  if (BootedFromBoardFlash()) {
    RunUpdateCycle(Ram);
  }
  RunFromInputs();
}
