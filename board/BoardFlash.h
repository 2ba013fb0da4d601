// The board's flash while the board runs on it: the pflash command driver
// copied into RAM and started on the mapped flash, with the power budget the
// host gives (opt/capsule/power-cut-after) counted across warm resets; the
// cut itself (the operation it prevented reported, the machine stopped); and
// the warm reset through the reset control register, which keeps RAM.
#pragma once

#include "platform-core/flash/FlashDevice.h"

// True when the boot block holds a key record that holds: the board booted
// from a flash this board made, not from a bare ROM.
bool BootedFromBoardFlash();

// Takes the reset record (BoardMemoryMap.h) and clears it: *Warm says whether
// this boot follows a warm reset the board asked for. Then copies the driver
// into RAM and starts it with the rest of the power budget. Returns the
// driver as the store's FLASH_DEVICE; stops the board when the flash does not
// answer as the pc machine's pflash or the budget input is malformed.
const FLASH_DEVICE *StartBoardFlash(bool *Warm);

// The flash operations (erases and programs) carried out since power-on:
// this boot's and those of the boots before it in the same power cycle.
UINT32 BoardFlashOperations();

// Writes "board: flash operations N" (BoardFlashOperations), leaves the
// reset record and resets the machine through the reset control register.
[[noreturn]] void BoardWarmReset();
