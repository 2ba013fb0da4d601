// Discovery and coalescing on hostile descriptor lists: the input describes
// descriptor arrays (entries, links, loops, bad checksums, misaligned links,
// blocks reaching 4 GiB), block contents and the caller's range, all inside
// one arena of emulated memory, the arrays apart from each other. The module must never fault, and it must give
// exactly what the step-by-step reference gives: the same status, the same
// caller's variables and the same bytes, except bytes left undefined.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Platform/Generic/Pei/Capsule/CapsuleDescriptors.h"
#include "Platform/Generic/Pei/Capsule/CapsuleServices.h"
#include "common/ReferenceCoalesce.h"
#include "host/platform/EmulatedVariablePpi.h"
#include "host/platform/Platform.h"

namespace {

constexpr uint32_t kArena = 0x10000000;  // below 512 MiB, clear of the sanitizer's shadow
constexpr uint32_t kArenaSize = 0x100000;
constexpr uint32_t kMaxEntries = 8;
constexpr uint32_t kArraySpan = 24 * (kMaxEntries + 1);  // the most an array takes, its closing entry included

struct Reader {
  const uint8_t *Data;
  size_t Size;
  size_t At = 0;
  uint32_t U8() { return At < Size ? Data[At++] : 0; }
  uint32_t U16() { return U8() | (U8() << 8); }
  uint32_t U32() { return U16() | (U16() << 16); }
};

struct Context {
  host::Platform Platform;
  host::EmulatedVariablePpi Variables{Platform};
  Context() {
    std::string Error;
    if (!Platform.Memory().MapUser(kArena, kArenaSize, &Error)) {
      std::fprintf(stderr, "coalesce-fuzz: %s\n", Error.c_str());
      std::abort();
    }
    Platform.SetBootMode(BOOT_ON_FLASH_UPDATE);
  }
};

uint8_t *At(uint32_t Address) { return reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(Address)); }

void WriteEntry(uint32_t Address, uint64_t Length, uint64_t EntryAddress, bool BadChecksum) {
  const uint32_t Sum = static_cast<uint32_t>(Length) + static_cast<uint32_t>(Length >> 32) +
                       static_cast<uint32_t>(EntryAddress) + static_cast<uint32_t>(EntryAddress >> 32);
  const uint64_t Checksum = static_cast<uint64_t>(0u - Sum) + (BadChecksum ? 1 : 0);
  std::memcpy(At(Address), &Length, 8);
  std::memcpy(At(Address + 8), &EntryAddress, 8);
  std::memcpy(At(Address + 16), &Checksum, 8);
}

// A block that lies inside the arena, or (rarely) one that reaches 4 GiB and
// must be refused; the module may only read memory a valid list describes.
void PickBlock(Reader &R, uint64_t *Address, uint64_t *Length) {
  const uint32_t Offset = (R.U16() * 16u) % kArenaSize;
  *Address = kArena + Offset;
  if (R.U8() % 32 == 0) {
    *Length = 0x100000000ull - *Address + R.U8();  // ends at or beyond 4 GiB
    return;
  }
  const uint32_t Room = kArenaSize - Offset;
  *Length = 1 + (R.U16() % 4096u) % Room;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  static Context *C = new Context;
  Reader R{Data, Size};

  // Block contents first: a pattern seeded from the input.
  const uint32_t Seed = R.U32();
  for (uint32_t I = 0; I < kArenaSize; I += 4) {
    const uint32_t Word = (I * 2654435761u) ^ Seed;
    std::memcpy(At(kArena + I), &Word, 4);
  }

  // The descriptor arrays, chained in order; the last one ends the list. Each
  // lies apart from the others: entries of one written over another's would
  // make links the input never chose, some to addresses outside the arena,
  // which the module rightly follows and faults on. Blocks may still lie over
  // arrays, and links may still lead into the middle of one.
  const uint32_t Arrays = 1 + R.U8() % 6;
  uint32_t Places[6];
  for (uint32_t A = 0; A < Arrays; A++) {
    uint32_t Place = kArena + (R.U16() * 4u) % (kArenaSize - kArraySpan);
    for (uint32_t B = 0; B < A;) {
      if (Place < Places[B] + kArraySpan && Places[B] < Place + kArraySpan) {
        Place = Places[B] + kArraySpan <= kArena + kArenaSize - kArraySpan ? Places[B] + kArraySpan : kArena;
        B = 0;
      } else {
        B++;
      }
    }
    Places[A] = Place;
  }
  for (uint32_t A = 0; A < Arrays; A++) {
    const uint32_t Entries = R.U8() % kMaxEntries;
    uint32_t Entry = Places[A];
    for (uint32_t E = 0; E < Entries; E++, Entry += 24) {
      uint64_t Address, Length;
      PickBlock(R, &Address, &Length);
      WriteEntry(Entry, Length, Address, R.U8() % 64 == 0);
    }
    const uint32_t Closing = R.U8();
    uint64_t Next = (A + 1 < Arrays) ? Places[A + 1] : 0;
    uint64_t Length = 0;
    if (Closing % 29 == 1) {
      Next = Places[R.U8() % Arrays];  // a loop back to an array already walked, or to itself
    } else if (Closing % 29 == 2 && Next != 0) {
      Next += 2;  // a misaligned link
    } else if (Closing % 29 == 3) {
      Next = Places[R.U8() % Arrays] + 24 * (1 + R.U8() % 3);  // into the middle of an array
    } else if (Closing % 29 == 4 && Next == 0) {
      Length = 0x100;  // an end entry with a length
    } else if (Closing % 29 == 5) {
      Next |= 1ull << (32 + R.U8() % 32);  // an address beyond 32 bits
    }
    WriteEntry(Entry, Length, Next, R.U8() % 64 == 0);
  }

  // The caller's range, inside the arena.
  const uint32_t RangeOffset = (R.U16() * 16u) % kArenaSize;
  const uint32_t RangeSize = (R.U16() * 16u) % (kArenaSize - RangeOffset + 1);
  const uint32_t RangeBase = kArena + RangeOffset;
  const uint64_t Variable = Places[0] + ((R.U8() % 61 == 0) ? 2 : 0);
  C->Variables.SetCapsuleUpdateData(Variable);

  // Snapshots reused from input to input: a fresh 1 MiB vector each time
  // would cost an mmap and munmap per input.
  static std::vector<uint8_t> Before(kArenaSize), Module(kArenaSize), Reference(kArenaSize);
  std::memcpy(Before.data(), At(kArena), kArenaSize);
  VOID *Base = At(RangeBase);
  UINTN Length = RangeSize;
  const EFI_STATUS Status = CapsuleCoalesce(C->Platform.Services(), &Base, &Length);
  std::memcpy(Module.data(), At(kArena), kArenaSize);

  std::memcpy(At(kArena), Before.data(), kArenaSize);
  const capsule_test::ReferenceOutcome Expected =
      capsule_test::ReferenceCoalesce(BOOT_ON_FLASH_UPDATE, Variable, RangeBase, RangeSize);
  std::memcpy(Reference.data(), At(kArena), kArenaSize);

  if (Status != Expected.Status || reinterpret_cast<uintptr_t>(Base) != Expected.MemoryBase ||
      Length != Expected.MemorySize) {
    std::fprintf(stderr, "coalesce-fuzz: module gave status 0x%X base 0x%X size 0x%X, reference 0x%X 0x%X 0x%X\n",
                 Status, static_cast<unsigned>(reinterpret_cast<uintptr_t>(Base)), Length, Expected.Status,
                 Expected.MemoryBase, Expected.MemorySize);
    std::abort();
  }
  // Bytes without a defined content take the module's value in the reference.
  auto Undefined = [&](uint64_t From, uint64_t To) {
    for (uint64_t A = From; A < To; A++) {
      if (A >= kArena && A < kArena + kArenaSize) {
        Reference[A - kArena] = Module[A - kArena];
      }
    }
  };
  if (Expected.FlatListWritten) {
    for (uint32_t E = 0; E < Expected.FlatEntries; E++) {
      Undefined(Expected.FlatBase + 24ull * E + 16, Expected.FlatBase + 24ull * E + 24);
    }
    Undefined(Expected.FlatBase + 8, Expected.FlatBase + 16);  // the header record's own address
    Undefined(Expected.GapStart, Expected.GapStart + 24ull);
    Undefined(Expected.ImageEnd, Expected.RangeEnd);
  }
  if (Module != Reference) {
    for (uint32_t I = 0; I < kArenaSize; I++) {
      if (Module[I] != Reference[I]) {
        std::fprintf(stderr, "coalesce-fuzz: memory differs from the reference first at 0x%X\n", kArena + I);
        break;
      }
    }
    std::abort();
  }
  return 0;
}
