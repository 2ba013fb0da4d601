// The free-place search of coalescing: where a block or an array can be moved
// without covering anything that the chain still describes.
#pragma once

#include "Platform/Generic/Pei/Capsule/CapsuleDescriptors.h"

// Calls Visit(Start, End) for every obstacle of the chain at First: each
// descriptor array from its first entry through its closing entry (the first
// entry whose Length is 0), and each data block. Ends are exclusive and may be
// 2^32. The chain must be free of loops (GetCapsuleDescriptors checked it).
template <typename VISITOR>
inline VOID VisitChainObstacles(UINTN First, VISITOR &&Visit) {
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

// Answers a series of FindFreeRange questions over one area and one chain,
// between which the chain changes only by the placer's own answers being
// taken (something copied there) and by obstacles being removed (Removed).
// Each answer equals FindFreeRange's on the chain as it then is.
//
// The lowest WINDOW_OBSTACLES obstacles above a point Low are kept, merged and
// turned into the free gaps of [Low, High), where High is the start of the
// lowest obstacle not kept; answers are taken from the front of these gaps,
// which only fill up. A question that no gap fits slides the window up past
// High; the discarded gaps are summed up by their largest free length, and
// only a question small enough for one of them searches the whole area. One
// window costs one walk of the chain, and the window stays valid until an
// obstacle below High is removed.
class CAPSULE_AREA_PLACER {
 public:
  static constexpr UINT32 WINDOW_OBSTACLES = 32;

  // The area [AreaStart, AreaEnd); AreaEnd - AreaStart < 2^32.
  CAPSULE_AREA_PLACER(UINT64 AreaStart, UINT64 AreaEnd) : Start_(AreaStart), Size_(AreaEnd - AreaStart) {}

  // FindFreeRange(First, area, Needed) for the chain at First; 0 when there
  // is no place. The caller then fills the place before asking again.
  UINTN Find(UINTN First, UINT64 Needed);

  // Tells that the obstacle [Start, End) is no longer part of the chain.
  VOID Removed(UINT64 Start, UINT64 End);

 private:
  struct GAP {
    UINT32 Low;  // free from here (offset in the area) ...
    UINT32 End;  // ... up to here; obstacles while being collected
  };
  VOID Build(UINTN First, UINT32 Low);

  UINT64 Start_;
  UINT64 Size_;
  bool Valid_ = false;
  UINT32 Low_ = 0;
  UINT32 High_ = 0;
  UINT32 LargestBelow_ = 0;  // at least the longest free run below Low_
  UINT32 Gaps_ = 0;
  GAP Gap_[WINDOW_OBSTACLES + 1];
};

extern "C" {

// The lowest start at or above AreaStart from which Needed bytes overlap no
// obstacle of the chain at First (see VisitChainObstacles) and still end
// within the area of AreaSize bytes; null when there is none or Needed exceeds
// AreaSize. Ranges that only touch do not overlap. The area may end at 4 GiB.
VOID *EFIAPI FindFreeRange(const CAPSULE_BLOCK_DESCRIPTOR *First, UINTN AreaStart, UINTN AreaSize, UINTN Needed);

}  // extern "C"
