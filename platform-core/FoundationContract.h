// What the emulator's PEI Foundation (host/) and the board's (board/) agree
// on beyond the services' own contracts (support/PeiServices.h), so that the
// module meets one Foundation on both: the services table's header, how many
// PPIs and notifications each database holds, the hand-off HOB that starts
// the HOB list, the longest HOB, and the byte that fresh pool holds. The
// conformance table (tests/foundation) runs one set of cases against both.
// Freestanding: it includes only the module's contract headers.
#pragma once

#include "platform-core/MemoryMap.h"
#include "support/PeiServices.h"

constexpr UINT64 PEI_SERVICES_SIGNATURE = 0x5652455320494550ull;  // "PEI SERV"
constexpr UINT32 PEI_SERVICES_REVISION = (1u << 16) | 70u;

// The PPI database holds at most this many installed descriptors and this many
// notifications; an InstallPpi or NotifyPpi list that would pass either is
// refused whole with EFI_OUT_OF_RESOURCES, as a Foundation in cache-as-RAM
// with fixed tables would.
constexpr UINT32 FOUNDATION_MAXIMUM_PPIS = 64;
constexpr UINT32 FOUNDATION_MAXIMUM_NOTIFICATIONS = 64;

// The hand-off HOB first in the list: its memory is all of the Foundation's
// (HOB list, pool and pages), its free memory the pages not yet handed out
// (EfiFreeMemoryBottom moves up as pages are allocated), its boot mode the one
// GetBootMode answers.
constexpr UINT32 HANDOFF_HOB_VERSION = 9;

// The hand-off HOB as a Foundation starts its list with it, at the list's
// base; the end HOB follows it at once.
constexpr EFI_HOB_HANDOFF_INFO_TABLE StartingHandoffHob(EFI_BOOT_MODE BootMode) {
  EFI_HOB_HANDOFF_INFO_TABLE H = {};
  H.Header.HobType = EFI_HOB_TYPE_HANDOFF;
  H.Header.HobLength = sizeof(EFI_HOB_HANDOFF_INFO_TABLE);
  H.Version = HANDOFF_HOB_VERSION;
  H.BootMode = BootMode;
  H.EfiMemoryTop = FOUNDATION_MEMORY_END;
  H.EfiMemoryBottom = FOUNDATION_MEMORY_BASE;
  H.EfiFreeMemoryTop = FOUNDATION_MEMORY_END;
  H.EfiFreeMemoryBottom = FOUNDATION_PAGES_BASE;
  H.EfiEndOfHobList = FOUNDATION_HOB_LIST_BASE + sizeof(EFI_HOB_HANDOFF_INFO_TABLE);
  return H;
}

// The longest HOB: HobLength is 16 bits and a multiple of 8. CreateHob answers
// EFI_OUT_OF_RESOURCES for a Length that rounds up past it.
constexpr UINT16 HOB_MAXIMUM_LENGTH = 0xFFF8;

// Pool blocks are rounded up to 8 bytes and filled with this byte, so code that
// reads what it did not write behaves alike on both, and shows up in tests.
constexpr UINT8 POOL_FILL_BYTE = 0xA5;
