/*
 * Starts the flash driver, counts flash operations over a power cycle, and ends a boot by warm
 * reset or simulated power cut. StartBoardFlash has to run before the count is asked for or a warm
 * reset is made, since both use the one static Driver it sets up. BoardWarmReset leaves the count
 * in a RAM record that the next StartBoardFlash picks up, so the budget spans both boots.
 * BootedFromBoardFlash needs no driver: it reads the mapped flash directly.
 */
#include "board/BoardFlash.h"

#include "board/BoardExit.h"
#include "board/BoardMemoryMap.h"
#include "board/FwCfg.h"
#include "board/PortIo.h"
#include "board/Serial.h"
#include "board/StatusText.h"
#include "platform-core/flash/BootKeyRecord.h"
#include "platform-core/flash/FlashDriverLoad.h"
#include "platform-core/flash/FlashMap.h"
#include "platform-core/flash/PflashDriver.h"

namespace {

constexpr UINT32 RESET_RECORD_SIGNATURE = SignatureOf('B', 'W', 'R', 'M');

struct RESET_RECORD {
  UINT32 Signature;   // RESET_RECORD_SIGNATURE while a warm reset the board asked for is under way
  UINT32 Operations;  // flash operations carried out since power-on
};
static_assert(sizeof(RESET_RECORD) == 8);

PFLASH_DRIVER Driver;

volatile RESET_RECORD *Record() {
  return reinterpret_cast<volatile RESET_RECORD *>(static_cast<UINTN>(BOARD_RESET_RECORD_ADDRESS));
}

// The cut: runs in the ROM (the device is in read-array mode again). Reports
// the operation the cut prevented, whole, so that the host can leave it half
// done in the flash file, and stops the machine with the flash as it is.
VOID PowerCut(VOID *, const FLASH_OPERATION *Next) {
  SerialWrite("board: power cut after ");
  SerialWriteDecimal(Driver.Operations);
  SerialWrite(" flash operations, before: ");
  SerialWrite(Next->Kind == FLASH_OPERATION_ERASE ? "erase " : "program ");
  SerialWriteHex(Next->Offset);
  SerialWrite(" ");
  SerialWriteHex(Next->Length);
  if (Next->Kind == FLASH_OPERATION_PROGRAM) {
    SerialWrite(" ");
    // Each byte goes out as two digits, high half first: 0xA5 is written as a5.
    for (UINT32 I = 0; I < Next->Length; I++) {
      SerialWriteChar("0123456789abcdef"[Next->Data[I] >> 4]);
      SerialWriteChar("0123456789abcdef"[Next->Data[I] & 0xF]);
    }
  }
  SerialWrite("\n");
  BoardExit(BOARD_EXIT_POWER_CUT);
}

}  // namespace

bool BootedFromBoardFlash() {
  const auto *Keys = reinterpret_cast<const BOOT_KEY_RECORD *>(static_cast<UINTN>(FLASH_KEY_RECORD_ADDRESS));
  return BootKeyRecordCheck(Keys) == EFI_SUCCESS;
}

const FLASH_DEVICE *StartBoardFlash(bool *Warm) {
  volatile RESET_RECORD *Reset = Record();
  *Warm = Reset->Signature == RESET_RECORD_SIGNATURE;
  const UINT32 Done = *Warm ? Reset->Operations : 0;
  // The record serves one boot only: a later reset that BoardWarmReset did not prepare finds no
  // signature and counts from 0, as a cold boot does.
  Reset->Signature = 0;
  Reset->Operations = 0;

  UINT32 Budget = 0;
  FW_CFG_FILE File;
  if (FwCfgFind("opt/capsule/power-cut-after", &File)) {
    if (File.Size != sizeof(Budget)) {
      SerialWrite("board: input opt/capsule/power-cut-after: has the wrong size\n");
      BoardExit(BOARD_EXIT_BAD_INPUT);
    }
    FwCfgRead(File.Select, &Budget, sizeof(Budget));
  }
  // This comes before PflashStart because flash in a command mode does not return its contents to
  // instruction fetches, so the driver cannot run from it.
  FlashDriverCopyToRam();
  const PFLASH_BUS Bus = PflashMmioBus(FLASH_BASE_ADDRESS);
  const EFI_STATUS Started = PflashStart(&Driver, &Bus, Budget, PowerCut, nullptr);
  // The geometry is checked as well as the status, so the text printed below can be that of a
  // success when only the size or block size differs.
  if (Started != EFI_SUCCESS || Driver.Size != FLASH_SIZE || Driver.BlockSize != FLASH_ERASE_BLOCK_SIZE) {
    SerialWrite("board: the flash does not answer as the pc machine's 4 MiB pflash (");
    SerialWrite(StatusText(Started));
    SerialWrite(")\n");
    BoardExit(BOARD_EXIT_FLASH);
  }
  // Budget is the total for the power cycle, not for this boot: with a budget of 10 and 7
  // operations done before the reset, 3 are left.
  PflashCarryOn(&Driver, Done);
  SerialWrite(*Warm ? "board: warm reset; " : "board: cold boot; ");
  SerialWriteDecimal(Done);
  SerialWrite(" flash operations so far");
  if (Budget != 0) {
    SerialWrite(", the power is cut after ");
    SerialWriteDecimal(Budget);
  }
  SerialWrite("\n");
  return &Driver.Device;
}

UINT32 BoardFlashOperations() { return Driver.Operations; }

void BoardWarmReset() {
  SerialWrite("board: flash operations ");
  SerialWriteDecimal(Driver.Operations);
  SerialWrite("\nboard: warm reset\n");
  volatile RESET_RECORD *Reset = Record();
  // The count is stored before the signature that vouches for it; volatile keeps the compiler from
  // dropping or swapping the two stores.
  Reset->Operations = Driver.Operations;
  Reset->Signature = RESET_RECORD_SIGNATURE;
  PortWrite8(BOARD_RESET_CONTROL_PORT, BOARD_RESET_CONTROL_WARM);
  HaltForever();
}
