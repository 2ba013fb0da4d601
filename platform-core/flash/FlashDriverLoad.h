// Putting the pflash command driver where it runs: the board's linker script
// includes FlashDriver.ld, which links PflashDriver.cpp's code and constants
// at a RAM address and stores them in the ROM; this copies them up. Board
// builds only (the host library's driver runs where it is).
#pragma once

#include "support/Base.h"

extern "C" {

// Copies the driver's bytes from the ROM into RAM. Call once, before
// PflashStart, from code that runs in place in the ROM.
VOID FlashDriverCopyToRam();

}  // extern "C"
