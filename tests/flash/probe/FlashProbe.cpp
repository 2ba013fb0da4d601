// The probe ROM: the pflash driver run from RAM on QEMU's own pflash, as the
// board will run it. It copies the driver into RAM, starts it with the
// budget of operations that fw_cfg's opt/capsule/flash-budget gives (none:
// no cut), prints the device's geometry, runs the scenario and reports on the
// serial port; at the cut, the hook (which runs in the ROM: the device is in
// read-array mode then) reports the operation it prevented and stops.
#include "board/FwCfg.h"
#include "board/PortIo.h"
#include "board/Serial.h"
#include "platform-core/flash/FlashDriverLoad.h"
#include "platform-core/flash/FlashMap.h"
#include "platform-core/flash/PflashDriver.h"
#include "tests/flash/probe/FlashScenario.h"

namespace {

constexpr UINT16 DEBUG_EXIT_PORT = 0xF4;

[[noreturn]] void Stop(UINT8 Value) {
  PortWrite8(DEBUG_EXIT_PORT, Value);
  HaltForever();
}

PFLASH_DRIVER Driver;

VOID Cut(VOID *, const FLASH_OPERATION *Next) {
  SerialWrite("probe: cut after ");
  SerialWriteDecimal(Driver.Operations);
  SerialWrite(Next->Kind == FLASH_OPERATION_ERASE ? ": erase " : ": program ");
  SerialWriteHex(Next->Offset);
  SerialWrite(" ");
  SerialWriteHex(Next->Length);
  SerialWrite("\n");
  Stop(1);
}

}  // namespace

extern "C" [[noreturn]] void BoardMain() {
  FlashDriverCopyToRam();
  UINT32 Budget = 0;
  FW_CFG_FILE File;
  if (FwCfgPresent() && FwCfgFind("opt/capsule/flash-budget", &File) && File.Size == sizeof(Budget)) {
    FwCfgRead(File.Select, &Budget, sizeof(Budget));
  }
  const PFLASH_BUS Bus = PflashMmioBus(FLASH_BASE_ADDRESS);
  const EFI_STATUS Started = PflashStart(&Driver, &Bus, Budget, Cut, nullptr);
  SerialWrite("probe: start ");
  SerialWriteHex(Started);
  SerialWrite(" size ");
  SerialWriteHex(Driver.Size);
  SerialWrite(" block ");
  SerialWriteHex(Driver.BlockSize);
  SerialWrite(" window ");
  SerialWriteHex(Driver.WindowSize);
  SerialWrite("\n");
  if (Started != EFI_SUCCESS) {
    Stop(2);
  }
  const EFI_STATUS Status =
      FlashScenarioRun(&Driver.Device, reinterpret_cast<const UINT8 *>(static_cast<UINTN>(FLASH_BASE_ADDRESS)));
  SerialWrite("probe: done ");
  SerialWriteHex(Status);
  SerialWrite(" operations ");
  SerialWriteDecimal(Driver.Operations);
  SerialWrite("\n");
  Stop(0);
}
