#include "ReferenceCoalesce.h"

#include <cstring>
#include <set>

namespace capsule_test {
namespace {

constexpr uint64_t kFourGiB = 1ull << 32;

uint64_t Load64(uint64_t Address) {
  uint64_t Value;
  std::memcpy(&Value, reinterpret_cast<const void *>(static_cast<uintptr_t>(Address)), 8);
  return Value;
}
uint32_t Load32(uint64_t Address) {
  uint32_t Value;
  std::memcpy(&Value, reinterpret_cast<const void *>(static_cast<uintptr_t>(Address)), 4);
  return Value;
}
void Store64(uint64_t Address, uint64_t Value) {
  std::memcpy(reinterpret_cast<void *>(static_cast<uintptr_t>(Address)), &Value, 8);
}
uint64_t LengthOf(uint64_t Entry) { return Load64(Entry); }
uint64_t AddressOf(uint64_t Entry) { return Load64(Entry + 8); }

bool Overlap(uint64_t A, uint64_t M, uint64_t B, uint64_t N) { return A < B + N && B < A + M; }

uint64_t Closing(uint64_t Array) {
  while (LengthOf(Array) != 0) {
    Array += 24;
  }
  return Array;
}

struct Copier {
  bool Overlapped = false;
  void operator()(uint64_t To, uint64_t From, uint64_t Length) {
    if (Overlap(To, Length, From, Length)) {
      Overlapped = true;
    }
    std::memmove(reinterpret_cast<void *>(static_cast<uintptr_t>(To)),
                 reinterpret_cast<const void *>(static_cast<uintptr_t>(From)), Length);
  }
};

// Part of discovery: the checks of every entry, a loop being a repeated entry.
EFI_STATUS Discover(std::optional<uint64_t> Variable, uint64_t *List) {
  if (!Variable) {
    return EFI_NOT_FOUND;
  }
  const uint64_t Value = *Variable;
  if ((Value >> 32) != 0 || Value == 0 || Value % 4 != 0 || Value + 24 > kFourGiB) {
    return EFI_NOT_FOUND;
  }
  std::set<uint64_t> Walked;
  uint64_t Entry = Value;
  for (;;) {
    if (!Walked.insert(Entry).second) {
      return EFI_NOT_FOUND;
    }
    uint32_t Sum = 0;
    for (int I = 0; I < 6; I++) {
      Sum += Load32(Entry + 4 * I);
    }
    if (Sum != 0) {
      return EFI_NOT_FOUND;
    }
    const uint64_t Length = LengthOf(Entry), Address = AddressOf(Entry);
    if (Address == 0) {
      if (Length != 0) {
        return EFI_NOT_FOUND;
      }
      break;
    }
    if ((Address >> 32) != 0) {
      return EFI_NOT_FOUND;
    }
    uint64_t Next;
    if (Length == 0) {
      Next = Address;
    } else {
      if (Length >= kFourGiB || Address + Length >= kFourGiB) {
        return EFI_NOT_FOUND;
      }
      Next = Entry + 24;
    }
    if (Next % 4 != 0 || Next + 24 > kFourGiB) {
      return EFI_NOT_FOUND;
    }
    Entry = Next;
  }
  *List = Value;
  return AddressOf(Value) == 0 ? EFI_NOT_FOUND : EFI_SUCCESS;
}

}  // namespace

uint64_t ReferenceFindFreeRange(uint32_t First, uint64_t AreaStart, uint64_t AreaSize, uint64_t Needed) {
  if (Needed > AreaSize) {
    return 0;
  }
  const uint64_t Last = AreaStart + AreaSize - Needed;
  uint64_t Candidate = AreaStart;
restart:
  for (uint64_t Array = First;;) {
    const uint64_t Close = Closing(Array);
    if (Overlap(Candidate, Needed, Array, Close - Array + 24)) {
      Candidate = Close + 24;
      if (Candidate > Last) {
        return 0;
      }
      goto restart;
    }
    for (uint64_t Entry = Array; Entry != Close; Entry += 24) {
      if (Overlap(Candidate, Needed, AddressOf(Entry), LengthOf(Entry))) {
        Candidate = AddressOf(Entry) + LengthOf(Entry);
        if (Candidate > Last) {
          return 0;
        }
        goto restart;
      }
    }
    if (AddressOf(Close) == 0) {
      return Candidate;
    }
    Array = AddressOf(Close);
  }
}

ReferenceOutcome ReferenceCoalesce(EFI_BOOT_MODE BootMode, std::optional<uint64_t> Variable, uint32_t MemoryBase,
                                   uint32_t MemorySize) {
  ReferenceOutcome Out;
  Out.MemoryBase = MemoryBase;
  Out.MemorySize = MemorySize;
  // Only a flash-update boot has a capsule to gather.
  if (BootMode != BOOT_ON_FLASH_UPDATE) {
    Out.Status = EFI_NOT_FOUND;
    return Out;
  }
  // Discovery: the variable names a well-formed descriptor list.
  uint64_t List = 0;
  if (Discover(Variable, &List) != EFI_SUCCESS) {
    Out.Status = EFI_NOT_FOUND;
    return Out;
  }
  // Counting the data blocks and their bytes, following the links.
  uint64_t Count = 0, TotalSize = 0;
  for (uint64_t Entry = List; AddressOf(Entry) != 0;) {
    if (LengthOf(Entry) == 0) {
      Entry = AddressOf(Entry);
    } else {
      Count++;
      TotalSize += LengthOf(Entry);
      Entry += 24;
    }
  }
  if (Count == 0 || TotalSize == 0) {
    Out.Status = EFI_NOT_FOUND;
    return Out;
  }
  // The "CapD" header as the chain's first data block, reached through a
  // lead array whose link entry points at the discovered list.
  uint32_t Header[2] = {0x44706143u, static_cast<uint32_t>(TotalSize)};
  uint64_t Lead[6] = {8, reinterpret_cast<uintptr_t>(Header), 0, 0, List, 0};
  uint64_t First = reinterpret_cast<uintptr_t>(Lead);
  // Raising a range that starts below 1 MiB to 1 MiB.
  uint64_t Base = MemoryBase, Size = MemorySize;
  if (Base < 0x100000) {
    const uint64_t Raise = 0x100000 - Base;
    Size = Size > Raise ? Size - Raise : 0;
    Base = 0x100000;
    Out.MemoryBase = static_cast<uint32_t>(Base);
    Out.MemorySize = static_cast<uint32_t>(Size);
  }
  // The range must hold more than the image and end at or below 4 GiB.
  const uint64_t ImageSize = TotalSize + 8;
  if (Size <= ImageSize || Base + Size > kFourGiB) {
    Out.Status = EFI_BUFFER_TOO_SMALL;
    return Out;
  }
  // The places: the flat list's area from Base, move area 1 above it to the
  // range's end, move area 2 from one free entry higher up to the image,
  // which ends near the top of the range, its start rounded down to 4 bytes.
  const uint64_t DescBytes = (Count + 2) * 24;
  const uint64_t ImageStart = (Base + Size - ImageSize) & ~3ull;
  if (Base + (Count + 3) * 24 > ImageStart) {
    Out.Status = EFI_BUFFER_TOO_SMALL;
    return Out;
  }
  const uint64_t Area1 = Base + DescBytes, Area1Size = Base + Size - Area1;
  const uint64_t Area2 = Base + (Count + 3) * 24, Area2Size = ImageStart - Area2;
  Copier Copy;
  auto Fail = [&](EFI_STATUS Status) {
    Out.Status = Status;
    Out.OverlappingCopy = Copy.Overlapped;
    return Out;
  };
  // Clearing the list area of blocks: each data block that overlaps it moves
  // to move area 1, and its entry names the new place.
  for (uint64_t Array = First;;) {
    uint64_t Entry = Array;
    for (; LengthOf(Entry) != 0; Entry += 24) {
      if (Overlap(AddressOf(Entry), LengthOf(Entry), Base, DescBytes)) {
        const uint64_t Place = ReferenceFindFreeRange(static_cast<uint32_t>(First), Area1, Area1Size, LengthOf(Entry));
        if (Place == 0) {
          return Fail(EFI_BUFFER_TOO_SMALL);
        }
        Copy(Place, AddressOf(Entry), LengthOf(Entry));
        Store64(Entry + 8, Place);
      }
    }
    if (AddressOf(Entry) == 0) {
      break;
    }
    Array = AddressOf(Entry);
  }
  // Clearing the list area of arrays: each descriptor array that overlaps it
  // moves to move area 1, and the link before it (or First) follows.
  uint64_t Previous = 0;
  for (uint64_t Array = First;;) {
    uint64_t Close = Closing(Array);
    const uint64_t Bytes = Close - Array + 24;
    if (Overlap(Array, Bytes, Base, DescBytes)) {
      const uint64_t Place = ReferenceFindFreeRange(static_cast<uint32_t>(First), Area1, Area1Size, Bytes);
      if (Place == 0) {
        return Fail(EFI_BUFFER_TOO_SMALL);
      }
      Copy(Place, Array, Bytes);
      if (Previous == 0) {
        First = Place;
      } else {
        Store64(Previous + 8, Place);
      }
      Close = Place + (Close - Array);
    }
    if (AddressOf(Close) == 0) {
      break;
    }
    Previous = Close;
    Array = AddressOf(Close);
  }
  // Writing the flat list: the chain's data entries in order, then an end
  // entry, from Base on.
  uint64_t Flat = Base;
  for (uint64_t Entry = First;;) {
    if (AddressOf(Entry) == 0) {
      Store64(Flat, 0);
      Store64(Flat + 8, 0);
      break;
    }
    if (LengthOf(Entry) == 0) {
      Entry = AddressOf(Entry);
      continue;
    }
    Store64(Flat, LengthOf(Entry));
    Store64(Flat + 8, AddressOf(Entry));
    Flat += 24;
    Entry += 24;
  }
  Out.FlatListWritten = true;
  Out.FlatBase = static_cast<uint32_t>(Base);
  Out.FlatEntries = static_cast<uint32_t>(Count + 2);
  Out.GapStart = static_cast<uint32_t>(Base + DescBytes);
  Out.ImageEnd = static_cast<uint32_t>(ImageStart + ImageSize);
  Out.RangeEnd = Base + Size;
  // The gather: each block copied in turn to the image, after moving every
  // later block that the copy would cover to move area 2, in list order.
  uint64_t W = ImageStart;
  for (uint64_t I = 0; I <= Count; I++) {
    const uint64_t Current = Base + 24 * I;
    for (uint64_t J = I; J <= Count; J++) {
      const uint64_t Later = Base + 24 * J;
      if (Overlap(AddressOf(Later), LengthOf(Later), W, LengthOf(Current))) {
        const uint64_t Place = ReferenceFindFreeRange(static_cast<uint32_t>(Base), Area2, Area2Size, LengthOf(Later));
        if (Place == 0) {
          return Fail(EFI_BUFFER_TOO_SMALL);
        }
        Copy(Place, AddressOf(Later), LengthOf(Later));
        Store64(Later + 8, Place);
      }
    }
    Copy(W, AddressOf(Current), LengthOf(Current));
    W += LengthOf(Current);
  }
  // The image's place and size go back to the caller.
  Out.MemoryBase = static_cast<uint32_t>(ImageStart);
  Out.MemorySize = static_cast<uint32_t>(ImageSize);
  return Fail(EFI_SUCCESS);
}

}  // namespace capsule_test
