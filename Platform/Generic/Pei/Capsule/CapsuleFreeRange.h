// The free-place search of coalescing: where a block or an array can be moved
// without covering anything that the chain still describes.
#pragma once

#include "Platform/Generic/Pei/Capsule/CapsuleDescriptors.h"

// Calls Visit(Start, End) for every obstacle of the chain at First: each
// descriptor array from its first entry through its closing entry (the first
// entry whose Length is 0), and each data block. Ends are exclusive and may be
// 2^32. The chain must be free of loops (GetCapsuleDescriptors checked it).
template <typename Visitor>
inline VOID VisitChainObstacles(UINTN First, Visitor &&Visit) {
  UINTN Array = First;
  for (;;) {
    UINTN Entry = Array;
    for (UINT64 Length = EntryLength(Entry); Length != 0; Length = EntryLength(Entry)) {
      const UINT64 Address = EntryAddress(Entry);
      Visit(Address, Address + Length);
      Entry += CAPSULE_ENTRY_SIZE;
    }
    Visit(static_cast<UINT64>(Array), static_cast<UINT64>(Entry) + CAPSULE_ENTRY_SIZE);
    const UINT64 Next = EntryAddress(Entry);
    if (Next == 0) {
      return;
    }
    Array = static_cast<UINTN>(Next);
  }
}

extern "C" {

// The lowest start at or above AreaStart from which Needed bytes overlap no
// obstacle of the chain at First (see VisitChainObstacles) and still end
// within the area of AreaSize bytes; null when there is none or Needed exceeds
// AreaSize. Ranges that only touch do not overlap. The area may end at 4 GiB.
VOID *EFIAPI FindFreeRange(const CAPSULE_BLOCK_DESCRIPTOR *First, UINTN AreaStart, UINTN AreaSize, UINTN Needed);

}  // extern "C"
