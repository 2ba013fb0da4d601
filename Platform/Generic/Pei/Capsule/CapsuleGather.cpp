#include "Platform/Generic/Pei/Capsule/CapsuleGather.h"

#include "Platform/Generic/Pei/Capsule/CapsuleDescriptors.h"
#include "Platform/Generic/Pei/Capsule/CapsuleSort.h"

namespace {

// The gather keeps its working records in the flat list's Checksum fields,
// which it leaves undefined: slot K is 8 bytes, two 32-bit words, at
// Base + 24 K + 16, for K below Count + 2.
struct GATHER_SLOTS {
  UINTN Base;
  UINTN Address(UINTN K) const { return Base + K * CAPSULE_ENTRY_SIZE + 16; }
  UINT32 Low(UINTN K) const { return *reinterpret_cast<const CAPSULE_UNALIGNED_UINT32 *>(Address(K)); }
  UINT32 High(UINTN K) const { return *reinterpret_cast<const CAPSULE_UNALIGNED_UINT32 *>(Address(K) + 4); }
  VOID SetLow(UINTN K, UINT32 V) const { *reinterpret_cast<CAPSULE_UNALIGNED_UINT32 *>(Address(K)) = V; }
  VOID SetHigh(UINTN K, UINT32 V) const { *reinterpret_cast<CAPSULE_UNALIGNED_UINT32 *>(Address(K) + 4) = V; }
  VOID Swap(UINTN A, UINTN B) const {
    const UINT64 T = *reinterpret_cast<const CAPSULE_UNALIGNED_UINT64 *>(Address(A));
    *reinterpret_cast<CAPSULE_UNALIGNED_UINT64 *>(Address(A)) =
        *reinterpret_cast<const CAPSULE_UNALIGNED_UINT64 *>(Address(B));
    *reinterpret_cast<CAPSULE_UNALIGNED_UINT64 *>(Address(B)) = T;
  }
  // Slots First to First + Count - 1 in ascending order of one of their words
  // (KeyOffset 0 for the Low word, 4 for the High one). Every sort of the
  // gather goes through here, so the sort is built once, for one order type,
  // rather than once per key and call site.
  VOID Sort(UINTN First, UINTN Count, UINTN KeyOffset) const {
    struct BY_KEY {
      const GATHER_SLOTS *Slots;
      UINTN KeyOffset;
      bool operator()(UINTN A, UINTN B) const { return Key(A) < Key(B); }
      UINT32 Key(UINTN K) const {
        return *reinterpret_cast<const CAPSULE_UNALIGNED_UINT32 *>(Slots->Address(K) + KeyOffset);
      }
    };
    struct EXCHANGE {
      const GATHER_SLOTS *Slots;
      VOID operator()(UINTN A, UINTN B) const { Slots->Swap(A, B); }
    };
    CapsuleSortByIndex(First, Count, BY_KEY{this, KeyOffset}, EXCHANGE{this});
  }
};

constexpr UINTN SLOT_LOW = 0;
constexpr UINTN SLOT_HIGH = 4;

// The free places of move area 2 during the gather. Move area 2 holds, for
// the whole gather, three kinds of obstacle: blocks that lie in it and not in
// the image (never moved, since moves only take blocks that the image
// covers), blocks moved into it (never moved again), and blocks that reach
// from it across ImageStart into the image (moved at some point). The first
// kind fixes gaps, kept sorted in slots; the second fills each gap from its
// front, so a gap is its free start (Low word) and its end (High word); the
// third covers the area from its lowest start up, so it only lowers the end
// of the usable area, Limit, which rises as such blocks leave. Each gap then
// holds exactly the free bytes [Low, min(High, Limit)), and the first gap
// that fits a block gives the lowest free place, as FindFreeRange would.
struct AREA2_GAPS {
  GATHER_SLOTS Slots;
  UINTN Gaps;
  UINT32 Limit;
  // First[C]: no gap before it has 2^C usable bytes. Usable sizes only shrink
  // while Limit stays, so these only move forward, and each class of sizes
  // costs one pass over the gaps until Limit changes.
  UINT32 First[32];

  UINT32 Usable(UINTN G) const {
    const UINT32 End = Slots.High(G) < Limit ? Slots.High(G) : Limit;
    const UINT32 Low = Slots.Low(G);
    return End > Low ? End - Low : 0;
  }
  VOID SetLimit(UINT32 NewLimit) {
    Limit = NewLimit;
    for (UINT32 &F : First) {
      F = 0;
    }
  }
  // The lowest free place of Needed bytes (1 <= Needed < 2^32), taken; 0 when none.
  UINTN Take(UINT32 Needed) {
    const UINT32 Class = 31 - static_cast<UINT32>(__builtin_clz(Needed));
    UINTN G = First[Class];
    while (G < Gaps && Usable(G) < (1u << Class)) {
      G++;
    }
    First[Class] = static_cast<UINT32>(G);
    for (; G < Gaps; G++) {
      if (Usable(G) >= Needed) {
        const UINT32 Place = Slots.Low(G);
        Slots.SetLow(G, Place + Needed);
        return Place;
      }
    }
    return 0;
  }
};

// The lowest start, at or above Area2Start, of the blocks that reach from
// below ImageStart into the image; ImageStart when there is none.
UINT32 StraddlingLimit(const CAPSULE_COALESCE_LAYOUT &Layout) {
  UINT64 Limit = Layout.ImageStart;
  for (UINTN J = 0; J < Layout.Entries; J++) {
    const UINTN Flat = Layout.Base + J * CAPSULE_ENTRY_SIZE;
    const UINT64 Start = EntryAddress(Flat);
    if (Start < Layout.ImageStart && Start + EntryLength(Flat) > Layout.ImageStart && Start < Limit) {
      Limit = Start > Layout.Area2Start ? Start : Layout.Area2Start;
    }
  }
  return static_cast<UINT32>(Limit);
}

}  // namespace

// The contract (CapsuleGather.h) fixes the order and the places of the moves:
// for copy I, each later block J >= I that overlaps it, in list order, goes to
// the lowest free place of move area 2. They are found without testing every
// pair of copy and block:
//
// A block only moves if the image covers it, and then lands below the image,
// never to move again; until it moves it stays where the flat list names it.
// So the copy that first covers block J is copy K(J), the one whose bytes hold
// the block's first byte in the image (or ImageStart), and J moves at copy
// K(J) if K(J) <= J. Sorting the image's blocks by that byte gives the moves
// in order of K; blocks of the same copy are taken in list order.
EFI_STATUS CapsuleGather(EFI_PEI_SERVICES **PeiServices, const CAPSULE_COALESCE_LAYOUT &Layout) {
  const UINT64 ImageStart = Layout.ImageStart;
  const UINT64 ImageEnd = ImageStart + Layout.ImageSize;
  const UINT64 Area2Start = Layout.Area2Start;
  const GATHER_SLOTS Slots{Layout.Base};
  auto FlatEntry = [&](UINTN J) { return Layout.Base + J * CAPSULE_ENTRY_SIZE; };

  // One pass over the flat list sorts the blocks out. Blocks in move area 2
  // and not in the image go to slots from 0 up as (start clipped to the area,
  // end); the image's blocks to the slots from Entries down as (index, first
  // byte in the image). Each block is of one kind at most, so Obstacles + 1 +
  // InImage <= Count + 2 slots: the gaps that replace the obstacles, at most
  // one more than them, never reach the image's blocks. The same pass finds
  // the lowest start of the blocks that reach from below ImageStart into the
  // image (StraddlingLimit).
  UINTN Obstacles = 0;
  UINTN InImage = 0;
  UINT64 Straddling = ImageStart;
  for (UINTN J = 0; J < Layout.Entries; J++) {
    const UINT64 Start = EntryAddress(FlatEntry(J));
    const UINT64 End = Start + EntryLength(FlatEntry(J));
    if (End > ImageStart && Start < ImageEnd) {
      // Index and the block's first byte in the image (below ImageEnd <= 2^32).
      InImage++;
      Slots.SetLow(Layout.Entries + 1 - InImage, static_cast<UINT32>(J));
      Slots.SetHigh(Layout.Entries + 1 - InImage, static_cast<UINT32>(Start > ImageStart ? Start : ImageStart));
      if (Start < Straddling) {
        Straddling = Start;
      }
    } else if (End > Area2Start && Start < ImageStart) {
      Slots.SetLow(Obstacles, static_cast<UINT32>(Start > Area2Start ? Start : Area2Start));
      Slots.SetHigh(Obstacles, static_cast<UINT32>(End));
      Obstacles++;
    }
  }
  const UINTN Schedule = Layout.Entries + 1 - InImage;

  // The gaps between the merged obstacles, written over them in place.
  Slots.Sort(0, Obstacles, SLOT_LOW);
  AREA2_GAPS Area2;
  Area2.Slots = Slots;
  Area2.Gaps = 0;
  UINT32 Free = Layout.Area2Start;
  for (UINTN K = 0; K < Obstacles; K++) {
    const UINT32 Start = Slots.Low(K);
    const UINT32 End = Slots.High(K);
    if (Start > Free) {
      Slots.SetLow(Area2.Gaps, Free);
      Slots.SetHigh(Area2.Gaps, Start);
      Area2.Gaps++;
    }
    if (End > Free) {
      Free = End;
    }
  }
  if (Free < Layout.ImageStart) {
    Slots.SetLow(Area2.Gaps, Free);
    Slots.SetHigh(Area2.Gaps, Layout.ImageStart);
    Area2.Gaps++;
  }
  Area2.SetLimit(static_cast<UINT32>(Straddling > Area2Start ? Straddling : Area2Start));

  // The image's blocks in order of their first byte in the image.
  auto FirstImageByte = [&](UINTN K) { return Slots.High(Schedule + K); };
  Slots.Sort(Schedule, InImage, SLOT_HIGH);

  UINT64 Write = ImageStart;
  UINTN Cursor = 0;
  for (UINTN I = 0; I < Layout.Entries; I++) {
    const UINT64 Length = EntryLength(FlatEntry(I));
    const UINT64 CopyEnd = Write + Length;
    // The blocks whose first byte in the image falls in this copy, in list order.
    const UINTN Run = Cursor;
    while (Cursor < InImage && FirstImageByte(Cursor) < CopyEnd) {
      Cursor++;
    }
    Slots.Sort(Schedule + Run, Cursor - Run, SLOT_LOW);
    for (UINTN K = Run; K < Cursor; K++) {
      const UINTN J = Slots.Low(Schedule + K);
      if (J < I) {
        continue;  // already copied: the image may cover it
      }
      const UINTN Later = FlatEntry(J);
      const UINT64 From = EntryAddress(Later);
      const UINT64 LaterLength = EntryLength(Later);
      const UINTN Place = Area2.Take(static_cast<UINT32>(LaterLength));
      if (Place == 0) {
        return EFI_BUFFER_TOO_SMALL;
      }
      CapsuleCopy(PeiServices, Place, From, LaterLength);
      SetEntryAddress(Later, Place);
      if (From < ImageStart) {
        Area2.SetLimit(StraddlingLimit(Layout));
      }
    }
    // The blocks lie anywhere: the next one's first lines start on their way
    // while this one is copied, rather than the copy of each block waiting
    // first for its page and its first bytes.
    if (I + 1 < Layout.Entries) {
      CapsulePrefetchStart(EntryAddress(FlatEntry(I + 1)), EntryLength(FlatEntry(I + 1)));
    }
    CapsuleCopy(PeiServices, static_cast<UINTN>(Write), EntryAddress(FlatEntry(I)), Length);
    Write = CopyEnd;
  }
  return EFI_SUCCESS;
}
