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

VOID CAPSULE_AREA_PLACER::Build(UINTN First, UINT32 Low) {
  // Collect the obstacles that reach into [Low, area end), clipped to it,
  // sorted by start, one per start (the longest), at most WINDOW_OBSTACLES of
  // them; High is the lowest start left out. The lowest start is always kept,
  // so High > Low: every slide makes progress.
  UINT32 Kept = 0;
  UINT32 High = static_cast<UINT32>(Size_);
  const UINT64 From = Start_ + Low;
  const UINT64 To = Start_ + Size_;
  VisitChainObstacles(First, [&](UINT64 Start, UINT64 End) {
    if (End <= From || Start >= To) {
      return;
    }
    const UINT32 S = static_cast<UINT32>((Start > From ? Start : From) - Start_);
    const UINT32 E = static_cast<UINT32>((End < To ? End : To) - Start_);
    if (S >= High) {
      return;
    }
    UINT32 At = Kept;
    while (At > 0 && Gap_[At - 1].Low > S) {
      At--;
    }
    if (At > 0 && Gap_[At - 1].Low == S) {
      if (Gap_[At - 1].End < E) {
        Gap_[At - 1].End = E;
      }
      return;
    }
    if (Kept == WINDOW_OBSTACLES) {
      if (At == Kept) {
        High = S;
        return;
      }
      Kept--;
      High = Gap_[Kept].Low;
    }
    for (UINT32 I = Kept; I > At; I--) {
      Gap_[I] = Gap_[I - 1];
    }
    Gap_[At].Low = S;
    Gap_[At].End = E;
    Kept++;
  });
  // Turn the merged obstacles into the gaps between them, in place: gap I is
  // written only after obstacle I has been read.
  UINT32 Gaps = 0;
  UINT32 Free = Low;
  for (UINT32 I = 0; I < Kept; I++) {
    const GAP Obstacle = Gap_[I];
    if (Obstacle.Low > Free) {
      Gap_[Gaps].Low = Free;
      Gap_[Gaps].End = Obstacle.Low;
      Gaps++;
    }
    if (Obstacle.End > Free) {
      Free = Obstacle.End;
    }
  }
  if (Free < High) {
    Gap_[Gaps].Low = Free;
    Gap_[Gaps].End = High;
    Gaps++;
  }
  Gaps_ = Gaps;
  Low_ = Low;
  High_ = High;
}

UINTN CAPSULE_AREA_PLACER::Find(UINTN First, UINT64 Needed) {
  if (Needed > Size_) {
    return 0;
  }
  if (!Valid_) {
    Build(First, 0);
    LargestBelow_ = 0;
    Valid_ = true;
  }
  for (;;) {
    if (LargestBelow_ >= Needed) {
      // A discarded gap may hold it: only a search of the whole area can tell.
      const UINTN Place = reinterpret_cast<UINTN>(
          FindFreeRange(reinterpret_cast<const CAPSULE_BLOCK_DESCRIPTOR *>(First), static_cast<UINTN>(Start_),
                        static_cast<UINTN>(Size_), static_cast<UINTN>(Needed)));
      if (Place == 0 || Place - Start_ >= Low_) {
        Valid_ = false;  // the window does not know of this place
      }
      return Place;
    }
    UINT32 Largest = 0;
    for (UINT32 I = 0; I < Gaps_; I++) {
      const UINT32 Free = Gap_[I].End - Gap_[I].Low;
      if (Free >= Needed) {
        const UINT32 Place = Gap_[I].Low;
        Gap_[I].Low += static_cast<UINT32>(Needed);
        return static_cast<UINTN>(Start_ + Place);
      }
      if (Free > Largest) {
        Largest = Free;
      }
    }
    if (High_ == Size_) {
      return 0;
    }
    if (Largest > LargestBelow_) {
      LargestBelow_ = Largest;
    }
    Build(First, High_);
  }
}

VOID CAPSULE_AREA_PLACER::Removed(UINT64 Start, UINT64 End) {
  if (Valid_ && End > Start_ && Start < Start_ + High_) {
    Valid_ = false;
  }
}
