/*
 * Lays a capsule out as a scatter-gather list over randomly chosen pages of one memory region.
 * After the size checks and the mapping, the region is filled with noise, distinct page slots are
 * drawn, the capsule is copied page by page, and chained arrays of 24-byte entries describe the
 * pieces in order. One generator seeded with Seed drives both the noise and the page order, so
 * changing the number of draws in the fill also changes the placement.
 */
#include "host/CapsuleScatter.h"

#include <cstring>
#include <random>

namespace host {

namespace {

void WriteEntry(uint8_t *At, uint64_t Length, uint64_t Address) {
  // The checksum makes the six 32-bit words of the entry add up to 0.
  const uint32_t Sum = static_cast<uint32_t>(Length) + static_cast<uint32_t>(Length >> 32) +
                       static_cast<uint32_t>(Address) + static_cast<uint32_t>(Address >> 32);
  // The negation wraps at 32 bits and the upper half stays 0: length 0x1000 at 0x40002000 sums to
  // 0x40003000 and gives 0xBFFFD000.
  const uint64_t Checksum = static_cast<uint32_t>(0u - Sum);
  std::memcpy(At, &Length, 8);
  std::memcpy(At + 8, &Address, 8);
  std::memcpy(At + 16, &Checksum, 8);
}

}  // namespace

bool ScatterCapsule(PhysicalMemory &Memory, const std::vector<uint8_t> &Capsule, uint32_t RegionBase,
                    uint32_t RegionSize, uint32_t Seed, ScatteredCapsule *Result, std::string *Error) {
  // Without data there would be no array page for ListAddress to point at.
  if (Capsule.empty()) {
    *Error = "the capsule is empty";
    return false;
  }
  if (RegionBase % kPageSize != 0 || RegionSize % kPageSize != 0) {
    *Error = "the region is not page-aligned";
    return false;
  }
  const uint64_t DataPages = (Capsule.size() + kPageSize - 1) / kPageSize;
  const uint64_t ArrayPages = (DataPages + kScatterEntriesPerArray - 1) / kScatterEntriesPerArray;
  const uint64_t Slots = RegionSize / kPageSize;
  if (DataPages + ArrayPages > Slots) {
    *Error = "the region has " + std::to_string(Slots) + " pages, the capsule needs " +
             std::to_string(DataPages + ArrayPages);
    return false;
  }
  if (!Memory.MapUser(RegionBase, RegionSize, Error)) {
    return false;
  }
  std::mt19937 Random(Seed);
  uint8_t *Region = PhysicalMemory::At(RegionBase);
  for (uint32_t I = 0; I < RegionSize; I += 4) {
    const uint32_t Word = Random();
    std::memcpy(Region + I, &Word, 4);
  }
  // Distinct pages in random order: the first DataPages + ArrayPages of a
  // partial shuffle of all page slots.
  std::vector<uint32_t> Order(Slots);
  for (uint32_t I = 0; I < Slots; I++) {
    Order[I] = I;
  }
  for (uint64_t I = 0; I < DataPages + ArrayPages; I++) {
    std::uniform_int_distribution<uint64_t> Pick(I, Slots - 1);
    std::swap(Order[I], Order[Pick(Random)]);
  }
  auto PageAddress = [&](uint64_t Index) { return RegionBase + Order[Index] * kPageSize; };

  for (uint64_t Page = 0; Page < DataPages; Page++) {
    const size_t Offset = Page * kPageSize;
    // The last page may be partly filled; its tail keeps the noise, and its entry's length
    // excludes it.
    const size_t Length = std::min<size_t>(kPageSize, Capsule.size() - Offset);
    std::memcpy(PhysicalMemory::At(PageAddress(Page)), Capsule.data() + Offset, Length);
  }
  for (uint64_t Array = 0; Array < ArrayPages; Array++) {
    uint8_t *Entries = PhysicalMemory::At(PageAddress(DataPages + Array));
    const uint64_t First = Array * kScatterEntriesPerArray;
    const uint64_t Last = std::min<uint64_t>(First + kScatterEntriesPerArray, DataPages);
    for (uint64_t Page = First; Page < Last; Page++) {
      const uint64_t Length = std::min<uint64_t>(kPageSize, Capsule.size() - Page * kPageSize);
      WriteEntry(Entries + (Page - First) * 24, Length, PageAddress(Page));
    }
    const uint64_t Next = (Array + 1 < ArrayPages) ? PageAddress(DataPages + Array + 1) : 0;
    // A zero length closes the array: the address leads to the next array, or is 0 at the list's
    // end. A full array therefore takes kScatterEntriesPerArray + 1 entries of its page.
    WriteEntry(Entries + (Last - First) * 24, 0, Next);
  }
  Result->ListAddress = PageAddress(DataPages);
  Result->DataPages = static_cast<uint32_t>(DataPages);
  Result->ArrayPages = static_cast<uint32_t>(ArrayPages);
  return true;
}

}  // namespace host
