// The 32-bit physical memory map the two platforms share: the emulator (host/)
// and the board (board/) keep their PEI Foundation's memory at the same
// addresses, so that the addresses the module is given (a hand-off copy's
// pages, the HOBs) are the same on both, and the capsule layouts that tests
// and tools replay on either lie below it. The emulator's flash lies above
// it; the board's ROM and low memory are the board's own (board/BoardMemoryMap.h).
// Freestanding: it includes only support/Base.h.
#pragma once

#include "support/Base.h"

constexpr UINT32 MEMORY_PAGE_SIZE = 4096;

// The Foundation's memory: HOB list, pool, then pages (a loaded copy of the
// module first, then what AllocatePages hands out), 224 MiB from 1 GiB.
constexpr UINT32 FOUNDATION_HOB_LIST_BASE = 0x40000000;
constexpr UINT32 FOUNDATION_HOB_LIST_SIZE = 0x00100000;
constexpr UINT32 FOUNDATION_POOL_BASE = 0x40100000;
constexpr UINT32 FOUNDATION_POOL_SIZE = 0x03F00000;
constexpr UINT32 FOUNDATION_PAGES_BASE = 0x44000000;
constexpr UINT32 FOUNDATION_PAGES_SIZE = 0x0A000000;
constexpr UINT64 FOUNDATION_MEMORY_BASE = FOUNDATION_HOB_LIST_BASE;
constexpr UINT64 FOUNDATION_MEMORY_END = FOUNDATION_PAGES_BASE + static_cast<UINT64>(FOUNDATION_PAGES_SIZE);

static_assert(FOUNDATION_HOB_LIST_BASE + FOUNDATION_HOB_LIST_SIZE == FOUNDATION_POOL_BASE);
static_assert(FOUNDATION_POOL_BASE + FOUNDATION_POOL_SIZE == FOUNDATION_PAGES_BASE);
static_assert(FOUNDATION_PAGES_BASE % MEMORY_PAGE_SIZE == 0 && FOUNDATION_PAGES_SIZE % MEMORY_PAGE_SIZE == 0);

// Capsule layouts (the blocks, the descriptor arrays, the range given to
// CapsuleCoalesce) lie below the Foundation's memory on both platforms.
constexpr UINT64 LAYOUT_MEMORY_END = FOUNDATION_MEMORY_BASE;

// The emulator's flash: the module's volume, its image rebased to execute in
// place here (the build's CapsulePei.fv is made for this address).
constexpr UINT32 EMULATOR_FLASH_BASE = 0x4F000000;
constexpr UINT32 EMULATOR_FLASH_SIZE = 0x01000000;
static_assert(EMULATOR_FLASH_BASE >= FOUNDATION_MEMORY_END, "the flash lies above the Foundation's memory");
