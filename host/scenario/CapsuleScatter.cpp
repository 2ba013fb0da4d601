/*
 * Cuts a capsule into blocks, draws places for them and their descriptor arrays, and writes the
 * result into emulated memory. PlanScatter only computes addresses; ScatterCapsule maps the
 * region, fills it with noise, and then copies in the blocks and the arrays that
 * DescriptorArrayBytes builds. One generator supplies the placement first and the noise after it,
 * so adding, removing or reordering a draw changes what a seed produces.
 */
#include "host/scenario/CapsuleScatter.h"

#include <algorithm>
#include <cstring>

namespace host {

void WriteDescriptorEntry(uint8_t *At, uint64_t Length, uint64_t Address) {
  // The checksum makes the six 32-bit words of the entry add up to 0.
  const uint32_t Sum = static_cast<uint32_t>(Length) + static_cast<uint32_t>(Length >> 32) +
                       static_cast<uint32_t>(Address) + static_cast<uint32_t>(Address >> 32);
  // Negated in 32 bits and then widened, so the upper word stays 0 and does not disturb the sum.
  // Length 0x1000 at Address 0x200000 gives Sum 0x201000 and Checksum 0xFFDFF000.
  const uint64_t Checksum = static_cast<uint32_t>(0u - Sum);
  std::memcpy(At, &Length, 8);
  std::memcpy(At + 8, &Address, 8);
  std::memcpy(At + 16, &Checksum, 8);
}

namespace {

// Rounds up: 4096 bytes take 1 page, 4097 take 2.
uint64_t PagesFor(uint64_t Bytes) { return (Bytes + kPageSize - 1) / kPageSize; }

// A block or an array to place: how many whole pages it takes and where on
// the first of them it starts.
struct Piece {
  uint64_t Pages;
  uint32_t Start;
};

}  // namespace

bool PlanScatter(uint64_t CapsuleSize, uint32_t RegionBase, uint32_t RegionSize, ScatterShape Shape,
                 std::mt19937 &Random, ScatterPlan *Plan, std::string *Error) {
  if (CapsuleSize == 0) {
    *Error = "the capsule is empty";
    return false;
  }
  // Block offsets and lengths are stored in 32 bits.
  if (CapsuleSize > UINT32_MAX) {
    *Error = "the capsule is larger than 4 GiB";
    return false;
  }
  if (RegionBase % kPageSize != 0 || RegionSize % kPageSize != 0) {
    *Error = "the region is not page-aligned";
    return false;
  }
  Plan->Blocks.clear();
  Plan->Arrays.clear();
  std::vector<Piece> Pieces;
  for (uint64_t Offset = 0; Offset < CapsuleSize;) {
    uint64_t Length = CapsuleSize - Offset;
    uint32_t Start = 0;
    // Contiguous matches neither branch and keeps the whole remainder as one block at the start of
    // a page.
    if (Shape == ScatterShape::Pages) {
      Length = std::min<uint64_t>(Length, kPageSize);
    } else if (Shape == ScatterShape::Random) {
      // The lower limit of 1 makes each round advance Offset, so the loop ends.
      Length = std::min<uint64_t>(Length, std::uniform_int_distribution<uint32_t>(1, kRandomBlockMaxLength)(Random));
      Start = std::uniform_int_distribution<uint32_t>(0, kPageSize - 1)(Random);
    }
    // The address stays 0 until the pieces have been placed.
    Plan->Blocks.push_back({0, static_cast<uint32_t>(Offset), static_cast<uint32_t>(Length)});
    // Start counts towards the pages: 200 bytes from byte 4000 reach byte 4200 and so take 2
    // pages.
    Pieces.push_back({PagesFor(Start + Length), Start});
    Offset += Length;
  }
  const uint64_t ArrayCount = (Plan->Blocks.size() + kScatterEntriesPerArray - 1) / kScatterEntriesPerArray;
  // The arrays follow the blocks, so piece Blocks.size() + K is array K. 169 blocks need 1 array,
  // 170 need 2.
  Pieces.insert(Pieces.end(), ArrayCount, Piece{1, 0});
  uint64_t PiecePages = 0;
  for (const Piece &P : Pieces) {
    PiecePages += P.Pages;
  }
  const uint64_t RegionPages = RegionSize / kPageSize;
  if (PiecePages > RegionPages) {
    *Error =
        "the region has " + std::to_string(RegionPages) + " pages, the capsule needs " + std::to_string(PiecePages);
    return false;
  }
  // The region as units: one per piece and one per free page. A partial
  // shuffle picks a distinct unit for each piece, which gives the pieces a
  // random order with random gaps; walking the units upward then lays each
  // piece on its pages. With one-page pieces a unit is a page slot.
  const uint64_t Units = RegionPages - PiecePages + Pieces.size();
  // With 10 region pages and pieces of 3 and 1 pages there are 10 - 4 + 2 = 8 units: 2 pieces and
  // 6 free pages. The check above keeps the subtraction from wrapping.
  std::vector<uint32_t> Order(Units);
  for (uint32_t I = 0; I < Units; I++) {
    Order[I] = I;
  }
  constexpr uint32_t kFree = UINT32_MAX;
  std::vector<uint32_t> PieceAt(Units, kFree);
  for (uint32_t I = 0; I < Pieces.size(); I++) {
    std::uniform_int_distribution<uint64_t> Pick(I, Units - 1);
    std::swap(Order[I], Order[Pick(Random)]);
    PieceAt[Order[I]] = I;
  }
  std::vector<uint32_t> PieceAddress(Pieces.size());
  // 64 bits wide because a region may end exactly at 4 GiB. From 0x100000, a free unit followed by
  // a 3-page piece with Start 0x10 puts the piece at 0x101010 and the next unit at 0x104000.
  uint64_t Page = RegionBase;
  for (uint64_t Unit = 0; Unit < Units; Unit++) {
    const uint32_t Which = PieceAt[Unit];
    if (Which == kFree) {
      Page += kPageSize;
    } else {
      PieceAddress[Which] = static_cast<uint32_t>(Page + Pieces[Which].Start);
      Page += Pieces[Which].Pages * kPageSize;
    }
  }
  for (size_t I = 0; I < Plan->Blocks.size(); I++) {
    Plan->Blocks[I].Address = PieceAddress[I];
  }
  Plan->Arrays.assign(PieceAddress.begin() + Plan->Blocks.size(), PieceAddress.end());
  return true;
}

std::vector<uint8_t> DescriptorArrayBytes(const ScatterPlan &Plan, size_t Index) {
  const size_t First = Index * kScatterEntriesPerArray;
  const size_t Last = std::min<size_t>(First + kScatterEntriesPerArray, Plan.Blocks.size());
  // One entry more than the data needs, for the closing one. With 200 blocks, array 1 covers
  // blocks 169 to 199: 31 entries and the closing one, 768 bytes.
  std::vector<uint8_t> Entries((Last - First + 1) * kDescriptorEntrySize);
  for (size_t I = First; I < Last; I++) {
    WriteDescriptorEntry(&Entries[(I - First) * kDescriptorEntrySize], Plan.Blocks[I].Length, Plan.Blocks[I].Address);
  }
  const uint64_t Next = Index + 1 < Plan.Arrays.size() ? Plan.Arrays[Index + 1] : 0;
  // Length 0 sets the closing entry apart from data; its address is the next array, or 0 at the
  // end of the list.
  WriteDescriptorEntry(&Entries[(Last - First) * kDescriptorEntrySize], 0, Next);
  return Entries;
}

bool ScatterCapsule(PhysicalMemory &Memory, const std::vector<uint8_t> &Capsule, uint32_t RegionBase,
                    uint32_t RegionSize, uint32_t Seed, ScatteredCapsule *Result, std::string *Error) {
  std::mt19937 Random(Seed);
  ScatterPlan Plan;
  // Nothing is mapped unless the plan succeeds, and Result is left alone on failure.
  if (!PlanScatter(Capsule.size(), RegionBase, RegionSize, ScatterShape::Pages, Random, &Plan, Error) ||
      !Memory.MapUser(RegionBase, RegionSize, Error)) {
    return false;
  }
  uint8_t *Region = PhysicalMemory::At(RegionBase);
  // Must come before the copies below, which it would otherwise overwrite. RegionSize is a
  // multiple of the page size, so 4-byte steps end exactly at its end.
  for (uint32_t I = 0; I < RegionSize; I += 4) {
    const uint32_t Word = Random();
    std::memcpy(Region + I, &Word, 4);
  }
  for (const ScatterBlock &Block : Plan.Blocks) {
    std::memcpy(PhysicalMemory::At(Block.Address), Capsule.data() + Block.Offset, Block.Length);
  }
  for (size_t I = 0; I < Plan.Arrays.size(); I++) {
    const std::vector<uint8_t> Entries = DescriptorArrayBytes(Plan, I);
    std::memcpy(PhysicalMemory::At(Plan.Arrays[I]), Entries.data(), Entries.size());
  }
  Result->ListAddress = Plan.ListAddress();
  // Blocks can be counted as pages because the Pages shape gives each block one page.
  Result->DataPages = static_cast<uint32_t>(Plan.Blocks.size());
  Result->ArrayPages = static_cast<uint32_t>(Plan.Arrays.size());
  return true;
}

}  // namespace host
