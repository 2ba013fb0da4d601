#include "LayoutCases.h"

#include <algorithm>
#include <optional>
#include <random>
#include <utility>

#include "common/ToolFolder.h"
#include "host/scenario/CapsuleScatter.h"
#include "support/Base.h"

namespace board_test {

namespace {

using nlohmann::json;
using Bytes = std::vector<uint8_t>;

constexpr uint64_t kPage = host::kPageSize;
constexpr uint64_t kEntry = host::kDescriptorEntrySize;

// A layout being made: the plan, the bytes of its arrays (edited in place by
// the spoiling kinds), the range and the variable, and what lies where.
struct Draft {
  const Bytes *Capsule = nullptr;
  host::ScatterPlan Plan;
  std::vector<Bytes> Arrays;
  uint64_t RegionBase = 0, RegionSize = 0;
  uint64_t RangeBase = 0, RangeSize = 0;
  std::optional<uint64_t> Variable;
  std::vector<std::pair<uint64_t, Bytes>> Extra;  // written after the blocks and arrays
};

uint64_t Draw(std::mt19937 &Random, uint64_t Low, uint64_t High) {  // in [Low, High]
  return std::uniform_int_distribution<uint64_t>(Low, High)(Random);
}

// The least range CapsuleCoalesce accepts for Count blocks lying outside it:
// the flat list and a free entry at the bottom, the image on a multiple of 4 at the top.
uint64_t LeastRange(uint64_t CapsuleSize, uint64_t Count) { return CapsuleSize + 8 + (Count + 3) * kEntry; }

bool Overlaps(uint64_t Base, uint64_t Size, uint64_t OtherBase, uint64_t OtherSize) {
  return Base < OtherBase + OtherSize && OtherBase < Base + Size;
}

// A page that nothing of the draft touches: the emulator maps nothing there,
// the board has zeros there.
uint64_t FreePage(const Draft &D, std::mt19937 &Random) {
  for (;;) {
    const uint64_t Page = Draw(Random, kCasePlacesBase / kPage, kCasePlacesEnd / kPage - 1) * kPage;
    bool Free = !Overlaps(Page, kPage, D.RegionBase, D.RegionSize) && !Overlaps(Page, kPage, D.RangeBase, D.RangeSize);
    for (const auto &[Base, Data] : D.Extra) {
      Free = Free && !Overlaps(Page, kPage, Base, Data.size());
    }
    if (Free) {
      return Page;
    }
  }
}

// Entry I of the list, counted over all arrays (each holds its data entries,
// then its link or end entry): the array and the byte offset in it.
std::pair<size_t, size_t> EntryAt(const Draft &D, size_t I) {
  for (size_t A = 0; A < D.Arrays.size(); A++) {
    const size_t Entries = D.Arrays[A].size() / kEntry;
    if (I < Entries) {
      return {A, I * kEntry};
    }
    I -= Entries;
  }
  return {D.Arrays.size() - 1, D.Arrays.back().size() - kEntry};
}

size_t EntryCount(const Draft &D) {
  size_t Count = 0;
  for (const Bytes &A : D.Arrays) {
    Count += A.size() / kEntry;
  }
  return Count;
}

// The entry of array A at Offset made into (Length, Address), its checksum right.
void SetEntry(Draft &D, std::pair<size_t, size_t> At, uint64_t Length, uint64_t Address) {
  host::WriteDescriptorEntry(&D.Arrays[At.first][At.second], Length, Address);
}

void RebuildArrays(Draft &D) {
  D.Arrays.clear();
  for (size_t A = 0; A < D.Plan.Arrays.size(); A++) {
    D.Arrays.push_back(host::DescriptorArrayBytes(D.Plan, A));
  }
}

// The capsule scattered over a region of its own, the range beside it or
// around it; the variable names the first array.
Draft Scatter(const std::vector<Bytes> &Capsules, std::mt19937 &Random, bool RangeAroundAllowed) {
  Draft D;
  D.Capsule = &Capsules[Draw(Random, 0, Capsules.size() - 1)];
  const host::ScatterShape Shapes[] = {host::ScatterShape::Pages, host::ScatterShape::Contiguous,
                                       host::ScatterShape::Random};
  const host::ScatterShape Shape = Shapes[Draw(Random, 0, 2)];
  const uint64_t CapsulePages = (D.Capsule->size() + kPage - 1) / kPage;
  // Random blocks take up to four pages each; the other shapes a page per page of capsule.
  uint64_t RegionPages = CapsulePages * (Shape == host::ScatterShape::Random ? 4 : 1) * Draw(Random, 1, 3) + 8;
  D.RegionBase = Draw(Random, kCasePlacesBase / kPage, 0x10000000 / kPage) * kPage;
  std::string Error;
  while (!host::PlanScatter(D.Capsule->size(), static_cast<uint32_t>(D.RegionBase),
                            static_cast<uint32_t>(RegionPages * kPage), Shape, Random, &D.Plan, &Error)) {
    RegionPages *= 2;
  }
  D.RegionSize = RegionPages * kPage;
  RebuildArrays(D);
  D.Variable = D.Plan.ListAddress();

  const uint64_t Least = LeastRange(D.Capsule->size(), D.Plan.Blocks.size());
  if (RangeAroundAllowed && Draw(Random, 0, 2) == 0) {
    // Around the region: the blocks and arrays in the way must move.
    D.RangeBase = D.RegionBase - Draw(Random, 0, 64) * kPage;
    D.RangeSize = D.RegionBase + D.RegionSize - D.RangeBase + Least * Draw(Random, 1, 3);
  } else {
    // Beside it, below or above, at any byte.
    D.RangeSize = Least * Draw(Random, 1, 4) + Draw(Random, 0, kPage);
    const bool Below = D.RegionBase - kCasePlacesBase > D.RangeSize + 16 * kPage && Draw(Random, 0, 1) == 0;
    D.RangeBase = Below ? D.RegionBase - D.RangeSize - Draw(Random, 0, 16 * kPage)
                        : D.RegionBase + D.RegionSize + Draw(Random, 0, 16 * kPage);
  }
  return D;
}

json ToLayout(const Draft &D) {
  json Regions = json::array();
  auto Add = [&Regions](uint64_t Base, const Bytes &Data) {
    Regions.push_back({{"base", Base}, {"hex", tools_test::HexOf(Data)}});
  };
  for (const host::ScatterBlock &B : D.Plan.Blocks) {
    Add(B.Address, Bytes(D.Capsule->begin() + B.Offset, D.Capsule->begin() + B.Offset + B.Length));
  }
  for (size_t A = 0; A < D.Arrays.size(); A++) {
    Add(D.Plan.Arrays[A], D.Arrays[A]);
  }
  for (const auto &[Base, Data] : D.Extra) {
    Add(Base, Data);
  }
  return {{"boot_mode", BOOT_ON_FLASH_UPDATE},
          {"range", {{"base", D.RangeBase}, {"size", D.RangeSize}}},
          {"variable", D.Variable ? json(*D.Variable) : json(nullptr)},
          {"regions", Regions}};
}

// Each spoils a fresh scatter one way and says how.
std::string SpoilChecksum(Draft &D, std::mt19937 &Random) {
  // Any byte of any entry: each changes one of the six words, so the sum.
  const auto At = EntryAt(D, Draw(Random, 0, EntryCount(D) - 1));
  const size_t Byte = Draw(Random, 0, kEntry - 1);
  D.Arrays[At.first][At.second + Byte] ^= static_cast<uint8_t>(Draw(Random, 1, 255));
  return "byte-" + std::to_string(Byte);
}

// An address only the board has memory at: its own low megabyte, or its RAM
// above the emulator's 1 GiB and the Foundation's memory.
uint64_t BoardOnlyAddress(std::mt19937 &Random) {
  return Draw(Random, 0, 1) == 0 ? Draw(Random, 0x10000 / 4, 0x100000 / 4 - 1) * 4
                                 : Draw(Random, 0x4E000000 / 4, 0x80000000 / 4 - 1) * 4;
}

std::string SpoilLink(Draft &D, std::mt19937 &Random) {
  const auto At = EntryAt(D, Draw(Random, 0, EntryCount(D) - 1));
  switch (Draw(Random, 0, 4)) {
    case 0:
      SetEntry(D, At, 0, FreePage(D, Random) + Draw(Random, 0, kPage / 4 - 1) * 4);
      return "unmapped";
    case 1:
      SetEntry(D, At, 0, D.RangeBase + (Draw(Random, 0, D.RangeSize - kEntry) & ~3ull));
      return "into-range";
    case 2:
      SetEntry(D, At, 0, 0x100000000ull + Draw(Random, 0, 0xFFFF) * 4);
      return "above-4gib";
    case 3:
      SetEntry(D, At, 0, BoardOnlyAddress(Random));
      return "board-only";
    default: {
      const host::ScatterBlock &B = D.Plan.Blocks[Draw(Random, 0, D.Plan.Blocks.size() - 1)];
      SetEntry(D, At, 0, B.Address);
      return "into-data";
    }
  }
}

std::string SpoilLoop(Draft &D, std::mt19937 &Random) {
  // The last array's closing entry links back to an array at or before it,
  // or into the middle of one.
  const size_t Last = D.Arrays.size() - 1;
  const size_t Target = Draw(Random, 0, Last);
  const uint64_t Into = Draw(Random, 0, 1) == 0 ? 0 : Draw(Random, 0, D.Arrays[Target].size() / kEntry - 1) * kEntry;
  SetEntry(D, {Last, D.Arrays[Last].size() - kEntry}, 0, D.Plan.Arrays[Target] + Into);
  return "to-array-" + std::to_string(Target) + (Into == 0 ? "" : "-entry-" + std::to_string(Into / kEntry));
}

std::string SpoilZeroLength(Draft &D, std::mt19937 &Random) {
  // A data entry of length 0: a link into its block's bytes, or, at address
  // 0 too, an end entry that cuts the list short.
  const size_t Block = Draw(Random, 0, D.Plan.Blocks.size() - 1);
  const auto At = EntryAt(D, Block + Block / host::kScatterEntriesPerArray);
  const bool End = Draw(Random, 0, 1) == 0;
  SetEntry(D, At, 0, End ? 0 : D.Plan.Blocks[Block].Address);
  return (End ? "end-at-block-" : "link-at-block-") + std::to_string(Block);
}

std::string SpoilOverlap(Draft &D, std::mt19937 &Random) {
  if (D.Plan.Blocks.size() < 2 || Draw(Random, 0, 2) == 0) {
    // A block over the first array: its bytes written after the array's.
    const host::ScatterBlock &B = D.Plan.Blocks[Draw(Random, 0, D.Plan.Blocks.size() - 1)];
    const uint64_t At = D.Plan.Arrays[0] + Draw(Random, 0, kPage - 1);
    D.Extra.push_back({At, Bytes(D.Capsule->begin() + B.Offset, D.Capsule->begin() + B.Offset + B.Length)});
    return "block-over-array";
  }
  // Block J starts inside block I; the list says so, checksums right.
  const size_t J = Draw(Random, 1, D.Plan.Blocks.size() - 1), I = Draw(Random, 0, J - 1);
  D.Plan.Blocks[J].Address =
      D.Plan.Blocks[I].Address + static_cast<uint32_t>(Draw(Random, 0, D.Plan.Blocks[I].Length - 1));
  RebuildArrays(D);
  return "block-" + std::to_string(J) + "-in-" + std::to_string(I);
}

std::string SpoilRange(Draft &D, std::mt19937 &Random) {
  // A range beside the region within a few entries of the least it must
  // hold, on either side of it.
  const int64_t Delta = static_cast<int64_t>(Draw(Random, 0, 2 * 3 * kEntry)) - static_cast<int64_t>(3 * kEntry);
  D.RangeSize = LeastRange(D.Capsule->size(), D.Plan.Blocks.size()) + Delta;
  D.RangeBase = D.RegionBase + D.RegionSize + Draw(Random, 0, 7);
  return "least" + std::string(Delta < 0 ? "" : "+") + std::to_string(Delta);
}

std::string SpoilVariable(Draft &D, std::mt19937 &Random) {
  switch (Draw(Random, 0, 5)) {
    case 0:
      D.Variable = FreePage(D, Random) + Draw(Random, 0, kPage / 4 - 1) * 4;
      return "unmapped";
    case 1:
      D.Variable = *D.Variable + Draw(Random, 1, 3);
      return "misaligned";
    case 2:
      D.Variable.reset();
      return "absent";
    case 3:
      D.Variable = 0x100000000ull + *D.Variable;
      return "above-4gib";
    case 4:
      D.Variable = BoardOnlyAddress(Random);
      return "board-only";
    default:
      D.Variable = *D.Variable + Draw(Random, 1, D.Arrays[0].size() / kEntry - 1) * kEntry;
      return "mid-array";
  }
}

}  // namespace

const char *LayoutKindName(LayoutKind Kind) {
  static const char *const kNames[kLayoutKinds] = {
      "scatter",     "bad-checksum", "link-into-nothing", "loop",
      "zero-length", "overlap",      "range-too-small",   "stray-variable"};
  return kNames[static_cast<uint32_t>(Kind)];
}

LayoutCase MakeLayoutCase(const std::vector<Bytes> &Capsules, uint32_t Seed, uint32_t Index) {
  std::seed_seq Seeds{Seed, Index};
  std::mt19937 Random(Seeds);
  const LayoutKind Kind = static_cast<LayoutKind>(Index % kLayoutKinds);
  Draft D = Scatter(Capsules, Random, Kind != LayoutKind::RangeTooSmall);
  std::string How;
  switch (Kind) {
    case LayoutKind::Scatter:
      How = D.RangeBase <= D.RegionBase && D.RegionBase < D.RangeBase + D.RangeSize ? "range-around" : "range-beside";
      break;
    case LayoutKind::BadChecksum:
      How = SpoilChecksum(D, Random);
      break;
    case LayoutKind::LinkIntoNothing:
      How = SpoilLink(D, Random);
      break;
    case LayoutKind::Loop:
      How = SpoilLoop(D, Random);
      break;
    case LayoutKind::ZeroLength:
      How = SpoilZeroLength(D, Random);
      break;
    case LayoutKind::Overlap:
      How = SpoilOverlap(D, Random);
      break;
    case LayoutKind::RangeTooSmall:
      How = SpoilRange(D, Random);
      break;
    case LayoutKind::StrayVariable:
      How = SpoilVariable(D, Random);
      break;
  }
  return {Kind, std::to_string(Index) + "-" + LayoutKindName(Kind) + "-" + How, ToLayout(D)};
}

}  // namespace board_test
