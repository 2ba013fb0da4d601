// Where the board keeps what it owns in QEMU's pc machine, shared by the boot
// code, the tool that assembles the ROM and the driver that feeds the board:
// the ROM, the low megabyte, the exit values and the fw_cfg inputs. The
// Foundation's HOB list, pool and pages lie where the emulator keeps them
// (platform-core/MemoryMap.h, included here).
#pragma once

#include "platform-core/MemoryMap.h"
#include "platform-core/flash/FlashMap.h"
#include "support/Base.h"

// The ROM: 256 KiB at the top of 4 GiB, the flash's boot block when the
// board boots from its flash (platform-core/flash/FlashMap.h). The firmware
// volume that holds the module's file starts it and ends before the boot
// block's key record; the boot code fills its last 64 KiB, the segment the
// processor starts in (CS base 0xFFFF0000), with the reset vector at
// 0xFFFFFFF0.
constexpr UINT32 BOARD_ROM_SIZE = FLASH_BOOT_BLOCK_SIZE;
constexpr UINT32 BOARD_ROM_BASE = FLASH_BOOT_BLOCK_ADDRESS;
constexpr UINT32 BOARD_BOOT_CODE_BASE = 0xFFFF0000;
constexpr UINT32 BOARD_VOLUME_BASE = BOARD_ROM_BASE;
constexpr UINT32 BOARD_VOLUME_MAX_SIZE = FLASH_BOOT_VOLUME_MAX_SIZE;
static_assert(BOARD_ROM_BASE + static_cast<UINT64>(BOARD_ROM_SIZE) == 0x100000000ull);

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
constexpr UINT8 BOARD_EXIT_POWER_CUT = 4;    // the power budget is spent: the flash is left as it is
constexpr UINT8 BOARD_EXIT_NO_SLOT = 5;      // neither firmware slot holds a volume the board can boot
constexpr UINT8 BOARD_EXIT_FLASH = 6;        // the flash's store cannot be read or written

// Across a warm reset (RAM kept, QEMU's pc machine reset through the reset
// control register) the board keeps one record in RAM: that the reset was
// the one it asked for, and the flash operations carried out since power-on
// (the power budget spans the boots of one power cycle). Below the board's
// data at 64 KiB; QEMU's RAM is zero at power-on, so a cold boot finds no record.
constexpr UINT32 BOARD_RESET_RECORD_ADDRESS = 0x0000F000;
constexpr UINT16 BOARD_RESET_CONTROL_PORT = 0x0CF9;
constexpr UINT8 BOARD_RESET_CONTROL_WARM = 0x06;  // a hard reset of the processor; RAM is kept

// The update cycle's use of RAM: the operating system's stand-in scatters a
// capsule's pages over [BOARD_CAPSULE_RAM_BASE, end of RAM) outside the
// Foundation's memory, and the platform hands CapsuleCoalesce the range
// below the Foundation's memory (512 MiB: ample room for a capsule of a few
// MiB, and the pages that lie in it are moved out of the way).
constexpr UINT64 BOARD_CAPSULE_RAM_BASE = 0x01000000;
constexpr UINT64 BOARD_COALESCE_RANGE_BASE = 0x20000000;
constexpr UINT64 BOARD_COALESCE_RANGE_SIZE = FOUNDATION_MEMORY_BASE - BOARD_COALESCE_RANGE_BASE;
// The largest capsule the operating system's stand-in takes up: twice a slot.
constexpr UINT32 BOARD_CAPSULE_MAX_BYTES = 2 * FLASH_SLOT_SIZE;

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
// and, in the update cycle:
//   offer:     a capsule the operating system offers: 16 bytes that tell this
//              offer from another run's, then the capsule
//   power-cut-after: 4 bytes, N: the power is cut after N flash operations
#define BOARD_FW_CFG_PREFIX "opt/capsule/"
