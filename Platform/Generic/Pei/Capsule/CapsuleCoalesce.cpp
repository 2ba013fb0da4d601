#include "Platform/Generic/Pei/Capsule/CapsuleCoalesce.h"

#include "Platform/Generic/Pei/Capsule/CapsuleFreeRange.h"
#include "Platform/Generic/Pei/Capsule/CapsuleServices.h"

namespace {

constexpr UINT64 FOUR_GIB = 0x100000000ull;

// The places that coalescing works with, all inside the caller's range.
struct COALESCE_LAYOUT {
  UINTN Base;        // start of the range and of the flat list
  UINT64 End;        // end of the range, at most 2^32
  UINTN ListEnd;     // end of the list area, start of move area 1
  UINTN Area2Start;  // start of move area 2: one free entry above the list area
  UINTN ImageStart;  // the header's place; move area 2 ends here
  UINTN ImageSize;
  UINTN Entries;  // data entries of the flat list, the header's included
};

// Byte counts of N descriptor entries; N < 2^28 + 3, so the product fits in 64 bits.
inline UINT64 EntryBytes(UINT64 N) { return (N << 4) + (N << 3); }

inline bool Overlaps(UINT64 A, UINT64 ASize, UINT64 B, UINT64 BSize) { return A < B + BSize && B < A + ASize; }

inline VOID Copy(EFI_PEI_SERVICES **PeiServices, UINTN Destination, UINT64 Source, UINT64 Length) {
  (*PeiServices)
      ->CopyMem(reinterpret_cast<VOID *>(Destination), reinterpret_cast<const VOID *>(static_cast<UINTN>(Source)),
                static_cast<UINTN>(Length));
}

// The closing entry of the array that starts at Array: its first entry whose Length is 0.
inline UINTN ClosingEntry(UINTN Array) {
  UINTN Entry = Array;
  while (EntryLength(Entry) != 0) {
    Entry += CAPSULE_ENTRY_SIZE;
  }
  return Entry;
}

// Step 8: every data block that overlaps the list area moves to move area 1;
// its entry then names the new place.
EFI_STATUS ClearListAreaOfBlocks(EFI_PEI_SERVICES **PeiServices, UINTN First, const COALESCE_LAYOUT &Layout,
                                 CAPSULE_AREA_PLACER &Area1) {
  const UINT64 ListBytes = Layout.ListEnd - Layout.Base;
  UINTN Array = First;
  for (;;) {
    UINTN Entry = Array;
    for (UINT64 Length = EntryLength(Entry); Length != 0; Length = EntryLength(Entry)) {
      const UINT64 Address = EntryAddress(Entry);
      if (Overlaps(Address, Length, Layout.Base, ListBytes)) {
        const UINTN Place = Area1.Find(First, Length);
        if (Place == 0) {
          return EFI_BUFFER_TOO_SMALL;
        }
        Copy(PeiServices, Place, Address, Length);
        SetEntryAddress(Entry, Place);
        Area1.Removed(Address, Address + Length);
      }
      Entry += CAPSULE_ENTRY_SIZE;
    }
    const UINT64 Next = EntryAddress(Entry);
    if (Next == 0) {
      return EFI_SUCCESS;
    }
    Array = static_cast<UINTN>(Next);
  }
}

// Step 9: every descriptor array that overlaps the list area, the one holding
// only the end entry included, moves to move area 1, and the chain is made to
// reach the copy. *First follows when the first array moves.
EFI_STATUS ClearListAreaOfArrays(EFI_PEI_SERVICES **PeiServices, UINTN *First, const COALESCE_LAYOUT &Layout,
                                 CAPSULE_AREA_PLACER &Area1) {
  const UINT64 ListBytes = Layout.ListEnd - Layout.Base;
  UINTN Previous = 0;  // closing entry of the previous array, as the chain reaches it
  UINTN Array = *First;
  for (;;) {
    UINTN Closing = ClosingEntry(Array);
    const UINT64 Bytes = static_cast<UINT64>(Closing - Array) + CAPSULE_ENTRY_SIZE;
    if (Overlaps(Array, Bytes, Layout.Base, ListBytes)) {
      const UINTN Place = Area1.Find(*First, Bytes);
      if (Place == 0) {
        return EFI_BUFFER_TOO_SMALL;
      }
      Copy(PeiServices, Place, Array, Bytes);
      if (Previous == 0) {
        *First = Place;
      } else {
        SetEntryAddress(Previous, Place);
      }
      Area1.Removed(Array, Array + Bytes);
      Closing = Place + (Closing - Array);
    }
    const UINT64 Next = EntryAddress(Closing);
    if (Next == 0) {
      return EFI_SUCCESS;
    }
    Previous = Closing;
    Array = static_cast<UINTN>(Next);
  }
}

// Step 10: the chain's data entries in order, then an end entry, at Base; only
// the first 16 bytes of each flat entry are written.
VOID WriteFlatList(UINTN First, const COALESCE_LAYOUT &Layout) {
  UINTN Flat = Layout.Base;
  UINTN Entry = First;
  for (;;) {
    const UINT64 Length = EntryLength(Entry);
    const UINT64 Address = EntryAddress(Entry);
    if (Address == 0) {
      SetEntryLength(Flat, 0);
      SetEntryAddress(Flat, 0);
      return;
    }
    if (Length == 0) {
      Entry = static_cast<UINTN>(Address);
      continue;
    }
    SetEntryLength(Flat, Length);
    SetEntryAddress(Flat, Address);
    Flat += CAPSULE_ENTRY_SIZE;
    Entry += CAPSULE_ENTRY_SIZE;
  }
}

// In-place heap sort of the Count records from First on, reached by index:
// Less(A, B) orders them, Swap(A, B) exchanges them.
template <typename LessThan, typename Exchange>
VOID HeapSort(UINTN First, UINTN Count, LessThan &Less, Exchange &Swap) {
  auto Sift = [&](UINTN Root, UINTN Size) {
    for (;;) {
      UINTN Child = 2 * Root + 1;
      if (Child >= Size) {
        return;
      }
      if (Child + 1 < Size && Less(First + Child, First + Child + 1)) {
        Child++;
      }
      if (!Less(First + Root, First + Child)) {
        return;
      }
      Swap(First + Root, First + Child);
      Root = Child;
    }
  };
  for (UINTN I = Count / 2; I > 0; I--) {
    Sift(I - 1, Count);
  }
  for (UINTN Size = Count; Size > 1; Size--) {
    Swap(First, First + Size - 1);
    Sift(0, Size - 1);
  }
}

// In-place sort of Count records reached by index (Less orders them, Swap
// exchanges them): quicksort, which walks the records in order and so keeps
// to the cache, with heap sort taking over a part that has been split more
// than twice its logarithm deep, so that the work stays O(n log n) on any
// input. The smaller part is sorted first by recursion, the larger one by the
// loop, so the recursion is at most log2(Count) < 32 frames deep.
template <typename LessThan, typename Exchange>
VOID SortRecords(UINTN First, UINTN Count, LessThan &Less, Exchange &Swap, UINT32 Depth) {
  while (Count > 12) {
    if (Depth == 0) {
      HeapSort(First, Count, Less, Swap);
      return;
    }
    Depth--;
    // Median of three to the front, as the pivot.
    const UINTN Middle = First + Count / 2, Last = First + Count - 1;
    if (Less(Middle, First)) {
      Swap(Middle, First);
    }
    if (Less(Last, Middle)) {
      Swap(Last, Middle);
      if (Less(Middle, First)) {
        Swap(Middle, First);
      }
    }
    Swap(First, Middle);
    // Hoare partition around the pivot at First: [First + 1, J] <= pivot <= [J + 1, Last].
    UINTN I = First + 1, J = Last;
    for (;;) {
      while (I <= J && Less(I, First)) {
        I++;
      }
      while (Less(First, J)) {
        J--;
      }
      if (I >= J) {
        break;
      }
      Swap(I, J);
      I++;
      J--;
    }
    Swap(First, J);
    const UINTN Left = J - First, Right = Last - J;
    if (Left < Right) {
      SortRecords(First, Left, Less, Swap, Depth);
      First = J + 1;
      Count = Right;
    } else {
      SortRecords(J + 1, Right, Less, Swap, Depth);
      Count = Left;
    }
  }
  // Insertion sort for the short rest.
  for (UINTN I = First + 1; I < First + Count; I++) {
    for (UINTN K = I; K > First && Less(K, K - 1); K--) {
      Swap(K, K - 1);
    }
  }
}

template <typename LessThan, typename Exchange>
VOID Sort(UINTN First, UINTN Count, LessThan &&Less, Exchange &&Swap) {
  UINT32 Depth = 0;
  for (UINTN N = Count; N > 1; N >>= 1) {
    Depth += 2;
  }
  SortRecords(First, Count, Less, Swap, Depth);
}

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
};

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
UINT32 StraddlingLimit(const COALESCE_LAYOUT &Layout) {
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

// Step 11: copies the flat list's blocks one after the other to the image,
// first moving to move area 2 every block not yet copied that lies where the
// next copy goes, in the order and to the places of the plain design: for
// copy I, each later block J >= I that overlaps it, in list order, goes to
// the lowest free place of move area 2.
//
// A block only moves if the image covers it, and then lands below the image,
// never to move again; until it moves it stays where step 10 found it. So the
// copy that first covers block J is copy K(J), the one whose bytes hold the
// block's first byte in the image (or ImageStart), and J moves at copy K(J)
// if K(J) <= J. Sorting the image's blocks by that byte gives the moves in
// order of K; blocks of the same copy are taken in list order.
EFI_STATUS Gather(EFI_PEI_SERVICES **PeiServices, const COALESCE_LAYOUT &Layout) {
  const UINT64 ImageStart = Layout.ImageStart;
  const UINT64 ImageEnd = ImageStart + Layout.ImageSize;
  const UINT64 Area2Start = Layout.Area2Start;
  const GATHER_SLOTS Slots{Layout.Base};
  auto FlatEntry = [&](UINTN J) { return Layout.Base + J * CAPSULE_ENTRY_SIZE; };

  // Blocks in move area 2 and not in the image go to slots from 0 on as
  // (start clipped to the area, end); the image's blocks, by index, to the
  // slots after one spare. Each block is of one kind at most, so
  // Obstacles + 1 + InImage <= Count + 2 slots.
  UINTN Obstacles = 0;
  UINTN InImage = 0;
  for (UINTN J = 0; J < Layout.Entries; J++) {
    const UINT64 Start = EntryAddress(FlatEntry(J));
    const UINT64 End = Start + EntryLength(FlatEntry(J));
    if (End > ImageStart && Start < ImageEnd) {
      InImage++;
    } else if (End > Area2Start && Start < ImageStart) {
      Slots.SetLow(Obstacles, static_cast<UINT32>(Start > Area2Start ? Start : Area2Start));
      Slots.SetHigh(Obstacles, static_cast<UINT32>(End));
      Obstacles++;
    }
  }
  const UINTN Schedule = Obstacles + 1;
  UINTN Next = Schedule;
  for (UINTN J = 0; J < Layout.Entries; J++) {
    const UINT64 Start = EntryAddress(FlatEntry(J));
    if (Start + EntryLength(FlatEntry(J)) > ImageStart && Start < ImageEnd) {
      // Index and the block's first byte in the image (below ImageEnd <= 2^32).
      Slots.SetLow(Next, static_cast<UINT32>(J));
      Slots.SetHigh(Next, static_cast<UINT32>(Start > ImageStart ? Start : ImageStart));
      Next++;
    }
  }

  // The gaps between the merged obstacles, written over them in place.
  Sort(
      0, Obstacles, [&](UINTN A, UINTN B) { return Slots.Low(A) < Slots.Low(B); },
      [&](UINTN A, UINTN B) { Slots.Swap(A, B); });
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
  Area2.SetLimit(StraddlingLimit(Layout));

  // The image's blocks in order of their first byte in the image.
  auto FirstImageByte = [&](UINTN K) { return Slots.High(Schedule + K); };
  Sort(
      Schedule, InImage, [&](UINTN A, UINTN B) { return Slots.High(A) < Slots.High(B); },
      [&](UINTN A, UINTN B) { Slots.Swap(A, B); });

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
    Sort(
        Schedule + Run, Cursor - Run, [&](UINTN A, UINTN B) { return Slots.Low(A) < Slots.Low(B); },
        [&](UINTN A, UINTN B) { Slots.Swap(A, B); });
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
      Copy(PeiServices, Place, From, LaterLength);
      SetEntryAddress(Later, Place);
      if (From < ImageStart) {
        Area2.SetLimit(StraddlingLimit(Layout));
      }
    }
    Copy(PeiServices, static_cast<UINTN>(Write), EntryAddress(FlatEntry(I)), Length);
    Write = CopyEnd;
  }
  return EFI_SUCCESS;
}

}  // namespace

extern "C" {

EFI_STATUS EFIAPI CapsuleCoalesce(EFI_PEI_SERVICES **PeiServices, VOID **MemoryBase, UINTN *MemorySize) {
  EFI_BOOT_MODE BootMode = 0;
  if (EFI_ERROR((*PeiServices)->GetBootMode(PeiServices, &BootMode)) || BootMode != BOOT_ON_FLASH_UPDATE) {
    return EFI_NOT_FOUND;
  }
  CAPSULE_BLOCK_DESCRIPTOR *List = nullptr;
  EFI_STATUS Status = GetCapsuleDescriptors(PeiServices, &List);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINTN Count = 0;
  UINT64 TotalSize = 0;
  if (EFI_ERROR(CountCapsuleBlocks(List, &Count, &TotalSize)) || TotalSize == 0 || Count == 0) {
    return EFI_NOT_FOUND;
  }

  // Working storage: the header record, entered as the chain's first data
  // block, and the lead array that links it to the discovered list.
  CAPSULE_PRIVATE_DATA Header = {CAPSULE_PRIVATE_DATA_SIGNATURE, static_cast<UINT32>(TotalSize)};
  CAPSULE_BLOCK_DESCRIPTOR Lead[2] = {};
  const UINTN LeadArray = reinterpret_cast<UINTN>(&Lead[0]);
  SetEntryLength(LeadArray, sizeof(Header));
  SetEntryAddress(LeadArray, reinterpret_cast<UINTN>(&Header));
  SetEntryLength(LeadArray + CAPSULE_ENTRY_SIZE, 0);
  SetEntryAddress(LeadArray + CAPSULE_ENTRY_SIZE, reinterpret_cast<UINTN>(List));

  UINTN Base = reinterpret_cast<UINTN>(*MemoryBase);
  UINTN Size = *MemorySize;
  if (Base < CAPSULE_LOWEST_RANGE) {
    const UINTN Raise = CAPSULE_LOWEST_RANGE - Base;
    Size = Size > Raise ? Size - Raise : 0;
    Base = CAPSULE_LOWEST_RANGE;
    *MemoryBase = reinterpret_cast<VOID *>(Base);
    *MemorySize = Size;
  }

  // TotalSize < 2^60, so ImageSize is exact; a range that would run past
  // 4 GiB cannot be addressed and is too small as well.
  const UINT64 ImageSize = TotalSize + sizeof(CAPSULE_PRIVATE_DATA);
  const UINT64 End = static_cast<UINT64>(Base) + Size;
  if (Size <= ImageSize || End > FOUR_GIB) {
    return EFI_BUFFER_TOO_SMALL;
  }
  COALESCE_LAYOUT Layout;
  Layout.Base = Base;
  Layout.End = End;
  Layout.ImageSize = static_cast<UINTN>(ImageSize);
  Layout.ImageStart = static_cast<UINTN>(End - ImageSize) & ~static_cast<UINTN>(3);
  Layout.Entries = Count + 1;
  const UINT64 Area2Start = Base + EntryBytes(static_cast<UINT64>(Count) + 3);
  if (Area2Start > Layout.ImageStart) {
    return EFI_BUFFER_TOO_SMALL;
  }
  Layout.Area2Start = static_cast<UINTN>(Area2Start);
  Layout.ListEnd = Layout.Area2Start - CAPSULE_ENTRY_SIZE;

  // Steps 8 and 9 share one placer: between them the chain changes only by
  // its answers and by the removals it is told of.
  UINTN First = LeadArray;
  CAPSULE_AREA_PLACER Area1(Layout.ListEnd, Layout.End);
  Status = ClearListAreaOfBlocks(PeiServices, First, Layout, Area1);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = ClearListAreaOfArrays(PeiServices, &First, Layout, Area1);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  WriteFlatList(First, Layout);
  Status = Gather(PeiServices, Layout);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *MemoryBase = reinterpret_cast<VOID *>(Layout.ImageStart);
  *MemorySize = Layout.ImageSize;
  return EFI_SUCCESS;
}

}  // extern "C"
