// How the board stops: its exit value through QEMU's isa-debug-exit device
// (QEMU then exits with 2 * value + 1), after a line saying so.
#pragma once

#include "support/Base.h"

// Writes "board: exit VALUE" and stops QEMU with Value (BoardMemoryMap.h).
[[noreturn]] void BoardExit(UINT8 Value);

// Writes "board: boot failed: WHY (STATUS)" and exits with BOARD_EXIT_BOOT_FAILED.
[[noreturn]] void BoardBootFailed(const char *Why, EFI_STATUS Status);
