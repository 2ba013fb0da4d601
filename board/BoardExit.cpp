/*
 * Ends a run by writing the reason to the serial port first and the value to the debug-exit port
 * last, then halts in case the processor runs on.
 */
#include "board/BoardExit.h"

#include "board/BoardMemoryMap.h"
#include "board/PortIo.h"
#include "board/Serial.h"
#include "board/StatusText.h"

void BoardExit(UINT8 Value) {
  SerialWrite("board: exit ");
  SerialWriteDecimal(Value);
  SerialWrite("\n");
  PortWrite8(BOARD_DEBUG_EXIT_PORT, Value);
  HaltForever();
}

void BoardBootFailed(const char *Why, EFI_STATUS Status) {
  SerialWrite("board: boot failed: ");
  SerialWrite(Why);
  SerialWrite(" (");
  SerialWrite(StatusText(Status));
  SerialWrite(")\n");
  BoardExit(BOARD_EXIT_BOOT_FAILED);
}
