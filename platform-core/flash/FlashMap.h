// The board's 4 MiB flash, as QEMU's pc machine maps a pflash drive of that
// size: its last byte at 0xFFFFFFFF, so its first at 0xFFC00000. Offsets are
// from the flash's first byte (the image file's offsets); addresses are the
// processor's. The boot code, the host tool that builds flash images and the
// one that reads them all take the layout from here.
//
//   offset     size      what
//   0x000000   1 MiB     slot A: an updatable firmware volume
//   0x100000   1 MiB     slot B: the other one
//   0x200000   1728 KiB  reserved: erased, never written, never read
//   0x3B0000   64 KiB    the variable store: two banks of 32 KiB
//   0x3C0000   256 KiB   the boot block (the ROM mkrom assembles): never
//                        written by an update; its key record at 0x3EF000
//
// Every boundary is a multiple of 64 KiB, so the map holds on a part with
// 64 KiB blocks as well as on QEMU's 4 KiB ones. The slots start on 1 MiB
// boundaries; the store lies against the boot block, so the reserved room is
// one piece either slot could grow into without moving the store.
#pragma once

#include "support/Base.h"

constexpr UINT32 FLASH_SIZE = 0x00400000;
constexpr UINT32 FLASH_BASE_ADDRESS = 0xFFC00000;  // 4 GiB less FLASH_SIZE

// QEMU's pc-machine pflash erases 4 KiB blocks (its CFI geometry: 1024 blocks
// of 4096 bytes) and programs up to 256 bytes per buffered command, within
// one 256-byte-aligned window. The driver reads both from the device and
// refuses a device that disagrees.
constexpr UINT32 FLASH_ERASE_BLOCK_SIZE = 0x1000;
constexpr UINT32 FLASH_PROGRAM_WINDOW = 0x100;

// The two firmware slots, in the order of their index (0 is A, 1 is B).
constexpr UINT32 FLASH_SLOT_COUNT = 2;
constexpr UINT32 FLASH_SLOT_SIZE = 0x00100000;
constexpr UINT32 FLASH_SLOT_A_OFFSET = 0x00000000;
constexpr UINT32 FLASH_SLOT_B_OFFSET = 0x00100000;

constexpr UINT32 FLASH_RESERVED_OFFSET = 0x00200000;
constexpr UINT32 FLASH_RESERVED_SIZE = 0x001B0000;

// The store's two banks, each a whole number of erase blocks: one is active,
// the other the target of the next reclaim.
constexpr UINT32 FLASH_STORE_OFFSET = 0x003B0000;
constexpr UINT32 FLASH_STORE_SIZE = 0x00010000;
constexpr UINT32 FLASH_STORE_BANK_SIZE = FLASH_STORE_SIZE / 2;

// The boot block: the top 256 KiB, the processor's reset vector at its end.
constexpr UINT32 FLASH_BOOT_BLOCK_OFFSET = 0x003C0000;
constexpr UINT32 FLASH_BOOT_BLOCK_SIZE = 0x00040000;
constexpr UINT32 FLASH_BOOT_BLOCK_ADDRESS = FLASH_BASE_ADDRESS + FLASH_BOOT_BLOCK_OFFSET;

// The boot block's key record (BootKeyRecord.h): one erase block just below
// the boot code's 64 KiB segment, which the firmware volume at the boot
// block's start must not reach. mkrom leaves it erased; the tool that builds
// a flash image writes it.
constexpr UINT32 FLASH_KEY_RECORD_OFFSET = 0x003EF000;
constexpr UINT32 FLASH_KEY_RECORD_SIZE = FLASH_ERASE_BLOCK_SIZE;
constexpr UINT32 FLASH_KEY_RECORD_ADDRESS = FLASH_BASE_ADDRESS + FLASH_KEY_RECORD_OFFSET;
// The most the boot block's firmware volume may take, from the boot block's start.
constexpr UINT32 FLASH_BOOT_VOLUME_MAX_SIZE = FLASH_KEY_RECORD_OFFSET - FLASH_BOOT_BLOCK_OFFSET;

// The slot's offset by index (0: A, 1: B).
constexpr UINT32 FlashSlotOffset(UINT32 Slot) { return Slot == 0 ? FLASH_SLOT_A_OFFSET : FLASH_SLOT_B_OFFSET; }

static_assert(FLASH_BASE_ADDRESS + static_cast<UINT64>(FLASH_SIZE) == 0x100000000ull);
static_assert(FLASH_SLOT_A_OFFSET + FLASH_SLOT_SIZE == FLASH_SLOT_B_OFFSET);
static_assert(FLASH_SLOT_B_OFFSET + FLASH_SLOT_SIZE == FLASH_RESERVED_OFFSET);
static_assert(FLASH_RESERVED_OFFSET + FLASH_RESERVED_SIZE == FLASH_STORE_OFFSET);
static_assert(FLASH_STORE_OFFSET + FLASH_STORE_SIZE == FLASH_BOOT_BLOCK_OFFSET);
static_assert(FLASH_BOOT_BLOCK_OFFSET + FLASH_BOOT_BLOCK_SIZE == FLASH_SIZE);
static_assert(FLASH_SLOT_A_OFFSET % 0x10000 == 0 && FLASH_SLOT_B_OFFSET % 0x10000 == 0 &&
                  FLASH_RESERVED_OFFSET % 0x10000 == 0 && FLASH_STORE_OFFSET % 0x10000 == 0 &&
                  FLASH_BOOT_BLOCK_OFFSET % 0x10000 == 0 && FLASH_STORE_BANK_SIZE % 0x10000 == 0x8000,
              "every region starts on a 64 KiB boundary; the banks are 8 blocks of 4 KiB");
static_assert(FLASH_STORE_BANK_SIZE % FLASH_ERASE_BLOCK_SIZE == 0 && FLASH_SLOT_SIZE % FLASH_ERASE_BLOCK_SIZE == 0);
static_assert(FLASH_KEY_RECORD_OFFSET % FLASH_ERASE_BLOCK_SIZE == 0 &&
                  FLASH_KEY_RECORD_OFFSET + FLASH_KEY_RECORD_SIZE == FLASH_BOOT_BLOCK_OFFSET + 0x30000,
              "the key record is the erase block just below the boot code's segment (the boot block's last 64 KiB)");
