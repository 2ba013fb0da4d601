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

// A free place of Needed bytes in [Start, End) among the obstacles of the chain at First; 0 when there is none.
inline UINTN FreePlace(UINTN First, UINTN Start, UINT64 End, UINT64 Needed) {
  return reinterpret_cast<UINTN>(FindFreeRange(reinterpret_cast<const CAPSULE_BLOCK_DESCRIPTOR *>(First), Start,
                                               static_cast<UINTN>(End - Start), static_cast<UINTN>(Needed)));
}

// Step 8: every data block that overlaps the list area moves to move area 1;
// its entry then names the new place.
EFI_STATUS ClearListAreaOfBlocks(EFI_PEI_SERVICES **PeiServices, UINTN First, const COALESCE_LAYOUT &Layout) {
  const UINT64 ListBytes = Layout.ListEnd - Layout.Base;
  UINTN Array = First;
  for (;;) {
    UINTN Entry = Array;
    for (UINT64 Length = EntryLength(Entry); Length != 0; Length = EntryLength(Entry)) {
      const UINT64 Address = EntryAddress(Entry);
      if (Overlaps(Address, Length, Layout.Base, ListBytes)) {
        const UINTN Place = FreePlace(First, Layout.ListEnd, Layout.End, Length);
        if (Place == 0) {
          return EFI_BUFFER_TOO_SMALL;
        }
        Copy(PeiServices, Place, Address, Length);
        SetEntryAddress(Entry, Place);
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
EFI_STATUS ClearListAreaOfArrays(EFI_PEI_SERVICES **PeiServices, UINTN *First, const COALESCE_LAYOUT &Layout) {
  const UINT64 ListBytes = Layout.ListEnd - Layout.Base;
  UINTN Previous = 0;  // closing entry of the previous array, as the chain reaches it
  UINTN Array = *First;
  for (;;) {
    UINTN Closing = ClosingEntry(Array);
    const UINT64 Bytes = static_cast<UINT64>(Closing - Array) + CAPSULE_ENTRY_SIZE;
    if (Overlaps(Array, Bytes, Layout.Base, ListBytes)) {
      const UINTN Place = FreePlace(*First, Layout.ListEnd, Layout.End, Bytes);
      if (Place == 0) {
        return EFI_BUFFER_TOO_SMALL;
      }
      Copy(PeiServices, Place, Array, Bytes);
      if (Previous == 0) {
        *First = Place;
      } else {
        SetEntryAddress(Previous, Place);
      }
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

// Step 11: copies the flat list's blocks one after the other to the image,
// first moving to move area 2 every block not yet copied that lies where the
// next copy goes.
EFI_STATUS Gather(EFI_PEI_SERVICES **PeiServices, const COALESCE_LAYOUT &Layout) {
  UINTN Write = Layout.ImageStart;
  for (UINTN I = 0; I < Layout.Entries; I++) {
    const UINTN Current = Layout.Base + I * CAPSULE_ENTRY_SIZE;
    const UINT64 Length = EntryLength(Current);
    for (UINTN J = I; J < Layout.Entries; J++) {
      const UINTN Later = Layout.Base + J * CAPSULE_ENTRY_SIZE;
      const UINT64 LaterLength = EntryLength(Later);
      const UINT64 LaterAddress = EntryAddress(Later);
      if (Overlaps(LaterAddress, LaterLength, Write, Length)) {
        const UINTN Place = FreePlace(Layout.Base, Layout.Area2Start, Layout.ImageStart, LaterLength);
        if (Place == 0) {
          return EFI_BUFFER_TOO_SMALL;
        }
        Copy(PeiServices, Place, LaterAddress, LaterLength);
        SetEntryAddress(Later, Place);
      }
    }
    Copy(PeiServices, Write, EntryAddress(Current), Length);
    Write += static_cast<UINTN>(Length);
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

  UINTN First = LeadArray;
  Status = ClearListAreaOfBlocks(PeiServices, First, Layout);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = ClearListAreaOfArrays(PeiServices, &First, Layout);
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
