#include "Platform/Generic/Pei/Capsule/CapsuleCoalesce.h"

#include "Platform/Generic/Pei/Capsule/CapsuleFreeRange.h"
#include "Platform/Generic/Pei/Capsule/CapsuleGather.h"
#include "Platform/Generic/Pei/Capsule/CapsuleLayout.h"
#include "Platform/Generic/Pei/Capsule/CapsuleServices.h"

namespace {

constexpr UINT64 FOUR_GIB = 0x100000000ull;

// Ranges of ASize bytes at A and BSize bytes at B share a byte; touching ones do not.
inline bool CapsuleOverlaps(UINT64 A, UINT64 ASize, UINT64 B, UINT64 BSize) { return A < B + BSize && B < A + ASize; }

// Byte counts of N descriptor entries; N < 2^28 + 3, so the product fits in 64 bits.
inline UINT64 EntryBytes(UINT64 N) { return (N << 4) + (N << 3); }

// The closing entry of the array that starts at Array: its first entry whose Length is 0.
inline UINTN ClosingEntry(UINTN Array) {
  UINTN Entry = Array;
  while (EntryLength(Entry) != 0) {
    Entry += CAPSULE_ENTRY_SIZE;
  }
  return Entry;
}

// Clearing the list area of blocks: every data block that overlaps the list
// area moves to move area 1; its entry then names the new place.
EFI_STATUS ClearListAreaOfBlocks(EFI_PEI_SERVICES **PeiServices, UINTN First, const CAPSULE_COALESCE_LAYOUT &Layout,
                                 CAPSULE_AREA_PLACER &Area1) {
  const UINT64 ListBytes = Layout.ListEnd - Layout.Base;
  UINTN Array = First;
  for (;;) {
    UINTN Entry = Array;
    for (UINT64 Length = EntryLength(Entry); Length != 0; Length = EntryLength(Entry)) {
      const UINT64 Address = EntryAddress(Entry);
      if (CapsuleOverlaps(Address, Length, Layout.Base, ListBytes)) {
        const UINTN Place = Area1.Find(First, Length);
        if (Place == 0) {
          return EFI_BUFFER_TOO_SMALL;
        }
        CapsuleCopy(PeiServices, Place, Address, Length);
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

// Clearing the list area of arrays: every descriptor array that overlaps the
// list area, the one holding only the end entry included, moves to move area
// 1, and the chain is made to reach the copy. *First follows when the first
// array moves.
EFI_STATUS ClearListAreaOfArrays(EFI_PEI_SERVICES **PeiServices, UINTN *First, const CAPSULE_COALESCE_LAYOUT &Layout,
                                 CAPSULE_AREA_PLACER &Area1) {
  const UINT64 ListBytes = Layout.ListEnd - Layout.Base;
  UINTN Previous = 0;  // closing entry of the previous array, as the chain reaches it
  UINTN Array = *First;
  for (;;) {
    UINTN Closing = ClosingEntry(Array);
    const UINT64 Bytes = static_cast<UINT64>(Closing - Array) + CAPSULE_ENTRY_SIZE;
    if (CapsuleOverlaps(Array, Bytes, Layout.Base, ListBytes)) {
      const UINTN Place = Area1.Find(*First, Bytes);
      if (Place == 0) {
        return EFI_BUFFER_TOO_SMALL;
      }
      CapsuleCopy(PeiServices, Place, Array, Bytes);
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

// Writing the flat list: the chain's data entries in order, then an end entry,
// at Base; only the first 16 bytes of each flat entry are written.
VOID WriteFlatList(UINTN First, const CAPSULE_COALESCE_LAYOUT &Layout) {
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
  CAPSULE_COALESCE_LAYOUT Layout;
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

  // Clearing the list area of blocks and then of arrays share one placer:
  // between them the chain changes only by its answers and by the removals it
  // is told of.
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
  Status = CapsuleGather(PeiServices, Layout);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *MemoryBase = reinterpret_cast<VOID *>(Layout.ImageStart);
  *MemorySize = Layout.ImageSize;
  return EFI_SUCCESS;
}

}  // extern "C"
