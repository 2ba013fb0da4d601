#include "Platform/Generic/Pei/Capsule/CapsuleFreeRange.h"

extern "C" {

// The candidate only moves past an obstacle that the needed bytes at the
// candidate overlap, and every start between the old and the new candidate
// overlaps that same obstacle, so no free start is ever skipped: the result is
// the lowest free start whatever order the obstacles are met in. A pass with no
// collision proves the candidate free.
VOID *EFIAPI FindFreeRange(const CAPSULE_BLOCK_DESCRIPTOR *First, UINTN AreaStart, UINTN AreaSize, UINTN Needed) {
  if (Needed > AreaSize) {
    return nullptr;
  }
  const UINT64 Last = static_cast<UINT64>(AreaStart) + AreaSize - Needed;
  UINT64 Candidate = AreaStart;
  bool Moved = true;
  while (Moved) {
    Moved = false;
    VisitChainObstacles(reinterpret_cast<UINTN>(First), [&](UINT64 Start, UINT64 End) {
      if (Candidate <= Last && Start < Candidate + Needed && Candidate < End) {
        Candidate = End;
        Moved = true;
      }
    });
    if (Candidate > Last) {
      return nullptr;
    }
  }
  return reinterpret_cast<VOID *>(static_cast<UINTN>(Candidate));
}

}  // extern "C"
