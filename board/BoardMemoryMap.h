// Where the board keeps what it owns in QEMU's pc machine, shared by the boot
// code, the tool that assembles the ROM and the driver that feeds the board:
// the ROM, the low megabyte, the exit values and the fw_cfg inputs. The
// Foundation's HOB list, pool and pages lie where the emulator keeps them
// (platform-core/MemoryMap.h, included here).
#pragma once

#include "platform-core/MemoryMap.h"
#include "support/Base.h"

// The ROM: 256 KiB at the top of 4 GiB. The firmware volume that holds the
// module's file starts it; the boot code fills its last 64 KiB, the segment
// the processor starts in (CS base 0xFFFF0000), with the reset vector at
// 0xFFFFFFF0.
constexpr UINT32 BOARD_ROM_SIZE = 0x00040000;
constexpr UINT32 BOARD_ROM_BASE = 0xFFFC0000;
constexpr UINT32 BOARD_BOOT_CODE_BASE = 0xFFFF0000;
constexpr UINT32 BOARD_VOLUME_BASE = BOARD_ROM_BASE;
constexpr UINT32 BOARD_VOLUME_MAX_SIZE = BOARD_BOOT_CODE_BASE - BOARD_VOLUME_BASE;

// The boot code's own data and stack, in RAM below 1 MiB (from 64 KiB to
// 512 KiB; the linker script places them). Inputs may not touch the board's
// low megabyte, which also holds the legacy video and BIOS holes.
constexpr UINT64 BOARD_LOW_MEMORY_END = 0x00100000;

// The board needs RAM up to the end of the Foundation's memory, which lies
// where the emulator keeps its own (platform-core/MemoryMap.h).
constexpr UINT64 BOARD_MINIMUM_RAM = FOUNDATION_MEMORY_END;

// Exit values written to QEMU's isa-debug-exit device (QEMU then exits with
// 2 * value + 1).
constexpr UINT32 BOARD_DEBUG_EXIT_PORT = 0xF4;
constexpr UINT8 BOARD_EXIT_DONE = 0;         // the report line was printed
constexpr UINT8 BOARD_EXIT_BOOT_FAILED = 1;  // the module could not be booted or published
constexpr UINT8 BOARD_EXIT_EXCEPTION = 2;    // a processor exception reached the board's handlers
constexpr UINT8 BOARD_EXIT_BAD_INPUT = 3;    // an fw_cfg input is malformed

// Names of the board's fw_cfg inputs; every one is optional.
//   boot-mode: 4 bytes, the boot mode (default BOOT_ON_FLASH_UPDATE)
//   variable:  8 bytes, the value of "CapsuleUpdateData" (absent: no variable)
//   range:     16 bytes, base and size of the range for CapsuleCoalesce
//              (absent: no service is called after the boot)
//   key0, key1, ...: RSA-2048 moduli for the key provider, least significant byte first
//   policy:    1 byte, PrimaryKeyOnly of the key-policy HOB (absent: no HOB)
//   hold:      present: after the report, wait for a byte on the serial port
//              before exiting, so the driver can read memory back
//   fault:     "locate-capsule-ppi": LocatePpi of CapsulePpi fails while the module shadows itself
#define BOARD_FW_CFG_PREFIX "opt/capsule/"
