// A literal implementation of discovery and coalescing, one phase after the
// other (clearing the list area of blocks, then of arrays, writing the flat
// list, the gather), each in the most obvious way, with no attention to speed:
// the oracle that the module is compared with on random layouts. It works on the emulated
// memory directly; its header record and lead array lie on the host stack.
#pragma once

#include <cstdint>
#include <optional>

#include "support/Base.h"

namespace capsule_test {

struct ReferenceOutcome {
  EFI_STATUS Status = EFI_SUCCESS;
  uint32_t MemoryBase = 0;  // the caller's variables after the call
  uint32_t MemorySize = 0;
  bool FlatListWritten = false;  // the flat list was written: the bytes below are undefined
  uint32_t FlatBase = 0;
  uint32_t FlatEntries = 0;  // Count + 2, the end entry included
  uint32_t GapStart = 0;     // the free entry between flat list and move area 2
  uint32_t ImageEnd = 0;     // ImageStart + ImageSize
  uint64_t RangeEnd = 0;     // the bytes from ImageEnd up to here are undefined
  bool OverlappingCopy = false;
};

// Runs CapsuleCoalesce's phases literally for a boot in BootMode, with the
// variable's value (none: no variable) and the caller's range.
ReferenceOutcome ReferenceCoalesce(EFI_BOOT_MODE BootMode, std::optional<uint64_t> Variable, uint32_t MemoryBase,
                                   uint32_t MemorySize);

// FindFreeRange the slow way: restart from the chain's first array after every collision.
uint64_t ReferenceFindFreeRange(uint32_t First, uint64_t AreaStart, uint64_t AreaSize, uint64_t Needed);

}  // namespace capsule_test
