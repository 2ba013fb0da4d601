// capsule-tool scatter CAPSULE --out LAYOUT.json [--layout pages|contiguous|random]
//                      [--seed N] [--range BASE:SIZE]
// Writes a layout for pei-host replay that leaves the capsule in memory as an
// operating system does before a flash-update boot: its data blocks and
// descriptor arrays in random places of the range (pages: a block per page;
// contiguous: one block; random: blocks of random sizes at random bytes),
// "CapsuleUpdateData" pointing at the list, and the range offered to
// CapsuleCoalesce, by default large enough to gather in. The placement is the
// emulator's own scatter plan. A range given too small to gather in is
// warned of on standard error and the layout still written: it shows
// CapsuleCoalesce's EFI_BUFFER_TOO_SMALL. The layout appears whole or not at
// all ("-": standard output, the summary line then on standard error).
// --json gives the summary as one object: {"layout", "shape", "blocks",
// "arrays", "range": {"base", "size"}, "list", "warning"}.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "host/scenario/CapsuleScatter.h"
#include "support/PeiServices.h"
#include "tools/capsule-tool/ToolInputs.h"
#include "tools/common/CommandRegistry.h"
#include "tools/common/OutputFile.h"
#include "tools/common/Progress.h"
#include "tools/common/ReplayLayout.h"

namespace {

constexpr uint64_t kDefaultRangeBase = 0x01000000;  // 16 MiB: clear of the 1 MiB that coalescing skips
constexpr uint64_t kMinimumRangeSize = 64ull << 20;
// A default range four times the capsule: the image takes one part, and the
// blocks that lie where it goes move into the rest, among those that stay.
constexpr uint64_t kRangeFactor = 4;
// Fewer than three times the capsule leaves no assurance that every move finds room.
constexpr uint64_t kLeastRangeFactor = 3;

const std::map<std::string, host::ScatterShape> kShapes = {
    {"pages", host::ScatterShape::Pages},
    {"contiguous", host::ScatterShape::Contiguous},
    {"random", host::ScatterShape::Random},
};

uint64_t WholePages(uint64_t Bytes) { return (Bytes + host::kPageSize - 1) / host::kPageSize * host::kPageSize; }

std::string HexNumber(uint64_t Value) {
  char Text[24];
  std::snprintf(Text, sizeof(Text), "0x%08llX", static_cast<unsigned long long>(Value));
  return Text;
}

// The generator a seed starts: seeds below 2^32 as they always have, larger
// ones through both their halves.
std::mt19937 SeededRandom(uint64_t Seed) {
  if (Seed <= UINT32_MAX) {
    return std::mt19937(static_cast<uint32_t>(Seed));
  }
  std::seed_seq Halves{static_cast<uint32_t>(Seed), static_cast<uint32_t>(Seed >> 32)};
  return std::mt19937(Halves);
}

// BASE:SIZE, both page-aligned, inside the tools' part of emulated memory.
bool ParseRange(const std::string &Text, uint64_t *Base, uint64_t *Size, std::string *Error) {
  const size_t Colon = Text.find(':');
  if (Colon == std::string::npos || !tools::ParseUnsigned(Text.substr(0, Colon), Base) ||
      !tools::ParseUnsigned(Text.substr(Colon + 1), Size)) {
    *Error = "--range '" + Text + "' is not BASE:SIZE (two numbers, decimal or 0x hex)";
    return false;
  }
  if (*Base % host::kPageSize != 0 || *Size % host::kPageSize != 0 || *Size == 0) {
    *Error = "--range " + Text + ": base and size must be whole 4096-byte pages, the size not 0";
    return false;
  }
  if (*Base < host::kUserMemoryStart || *Base > host::kUserMemoryEnd || *Size > host::kUserMemoryEnd - *Base) {
    *Error = "--range " + Text + " must lie from 64 KiB up to 1 GiB, the memory layouts can use";
    return false;
  }
  return true;
}

struct Region {
  uint32_t Base;
  const uint8_t *Bytes;
  size_t Length;
};

// Hex is written this many bytes at a time: no second copy of the capsule is
// made in text, and a long write shows its progress as it goes.
constexpr size_t kHexPiece = 1u << 20;

// Writes the layout as JSON, region by region. A layout of more than
// tools::kLayoutProgressBytes shows how much is written on a terminal, unless
// Quiet.
bool WriteLayout(const std::string &Path, uint64_t RangeBase, uint64_t RangeSize, uint32_t Variable,
                 const std::vector<Region> &Regions, bool Quiet, std::string *Error) {
  tools::OutputFile Out;
  if (!Out.Open(Path, Error)) {
    return false;
  }
  uint64_t HexBytes = 0, Written = 0;
  for (const Region &R : Regions) {
    HexBytes += 2 * static_cast<uint64_t>(R.Length);
  }
  tools::Progress Shown("capsule-tool scatter: writing the layout", HexBytes, tools::Progress::kBytes,
                        tools::kLayoutProgressBytes + 1, !Quiet);
  char Text[160];
  std::snprintf(Text, sizeof(Text),
                "{\"boot_mode\": %u, \"range\": {\"base\": %llu, \"size\": %llu}, \"variable\": %u,\n \"regions\": [",
                static_cast<unsigned>(BOOT_ON_FLASH_UPDATE), static_cast<unsigned long long>(RangeBase),
                static_cast<unsigned long long>(RangeSize), Variable);
  Out.Write(Text);
  for (size_t I = 0; I < Regions.size(); I++) {
    std::snprintf(Text, sizeof(Text), "%s\n  {\"base\": %u, \"hex\": \"", I == 0 ? "" : ",", Regions[I].Base);
    Out.Write(Text);
    for (size_t At = 0; At < Regions[I].Length; At += kHexPiece) {
      const size_t Piece = std::min(kHexPiece, Regions[I].Length - At);
      Out.Write(tools::Hex(Regions[I].Bytes + At, Piece));
      Shown.Advance(Written += 2 * static_cast<uint64_t>(Piece));
    }
    Out.Write("\"}");
  }
  Out.Write("\n ]}\n");
  return Out.Commit(Error);
}

int RunScatter(const std::string &CapsulePath, const std::string &OutPath, const std::string &ShapeName,
               const std::string &SeedText, bool RangeGiven, const std::string &RangeText, bool Json) {
  const auto Shape = kShapes.find(ShapeName);
  if (Shape == kShapes.end()) {
    return tools::Refuse("scatter", "--layout '" + ShapeName + "' is not pages, contiguous or random");
  }
  uint64_t Seed = 0;
  if (!tools::ParseUnsigned(SeedText, &Seed)) {
    return tools::Refuse("scatter", "--seed " + SeedText + " is not a number from 0 to 18446744073709551615");
  }
  std::string Error;
  uint64_t RangeBase = kDefaultRangeBase, RangeSize = 0;
  if (RangeGiven && !ParseRange(RangeText, &RangeBase, &RangeSize, &Error)) {
    return tools::Refuse("scatter", Error);
  }
  std::vector<uint8_t> Capsule;
  if (!tools::ReadInput(CapsulePath, tools::kCapsuleLimit, &Capsule, &Error)) {
    return tools::Refuse("scatter", Error);
  }
  if (!RangeGiven) {
    RangeSize = std::max(kMinimumRangeSize, WholePages(kRangeFactor * Capsule.size()));
    RangeSize = std::min(RangeSize, host::kUserMemoryEnd - RangeBase);
    if (RangeSize < kLeastRangeFactor * Capsule.size()) {
      return tools::Refuse("scatter", "a capsule of " + std::to_string(Capsule.size()) +
                                          " bytes leaves too little room to gather in below 1 GiB; give --range");
    }
  }
  std::mt19937 Random = SeededRandom(Seed);
  host::ScatterPlan Plan;
  if (!host::PlanScatter(Capsule.size(), static_cast<uint32_t>(RangeBase), static_cast<uint32_t>(RangeSize),
                         Shape->second, Random, &Plan, &Error)) {
    return tools::Refuse(
        "scatter", "cannot scatter over the range " + HexNumber(RangeBase) + ":" + HexNumber(RangeSize) + ": " + Error);
  }
  // The range must hold the flat list, a gap of one entry and the image
  // (rounded down to 4 bytes), or coalescing cannot even begin; with less
  // than three times the capsule a move may find no room. Such a layout is
  // still a layout: it shows what CapsuleCoalesce then answers.
  const uint64_t Gathered = (Plan.Blocks.size() + 3) * host::kDescriptorEntrySize + Capsule.size() + 8 + 3;
  std::string Warning;
  if (RangeSize <= Gathered) {
    Warning = "the range of " + std::to_string(RangeSize) + " bytes cannot hold the " + std::to_string(Gathered) +
              " bytes of the flat list and the gathered image; CapsuleCoalesce will answer EFI_BUFFER_TOO_SMALL";
  } else if (RangeSize < kLeastRangeFactor * Capsule.size()) {
    Warning = "the range of " + std::to_string(RangeSize) + " bytes is less than three times the capsule's " +
              std::to_string(Capsule.size()) +
              ", the least that leaves every move of the gather room; CapsuleCoalesce may answer "
              "EFI_BUFFER_TOO_SMALL";
  }
  if (!Warning.empty()) {
    std::cerr << "capsule-tool scatter: warning: " << Warning << "\n";
  }
  std::vector<std::vector<uint8_t>> Arrays;
  std::vector<Region> Regions;
  for (const host::ScatterBlock &Block : Plan.Blocks) {
    Regions.push_back({Block.Address, Capsule.data() + Block.Offset, Block.Length});
  }
  for (size_t I = 0; I < Plan.Arrays.size(); I++) {
    Arrays.push_back(host::DescriptorArrayBytes(Plan, I));
  }
  for (size_t I = 0; I < Plan.Arrays.size(); I++) {
    Regions.push_back({Plan.Arrays[I], Arrays[I].data(), Arrays[I].size()});
  }
  std::sort(Regions.begin(), Regions.end(), [](const Region &A, const Region &B) { return A.Base < B.Base; });
  if (!WriteLayout(OutPath, RangeBase, RangeSize, Plan.ListAddress(), Regions, Json, &Error)) {
    return tools::Refuse("scatter", Error);
  }
  const std::string Written = OutPath == "-" ? std::string("standard output") : OutPath;
  std::ostream &Summary = OutPath == "-" ? std::cerr : std::cout;
  if (Json) {
    Summary << nlohmann::ordered_json{{"layout", Written},
                                      {"shape", ShapeName},
                                      {"blocks", Plan.Blocks.size()},
                                      {"arrays", Plan.Arrays.size()},
                                      {"range", {{"base", RangeBase}, {"size", RangeSize}}},
                                      {"list", Plan.ListAddress()},
                                      {"warning", Warning.empty() ? nlohmann::ordered_json(nullptr)
                                                                  : nlohmann::ordered_json(Warning)}}
                   .dump()
            << "\n";
    return 0;
  }
  Summary << "layout: " << Written << ", " << Plan.Blocks.size() << " data blocks and " << Plan.Arrays.size()
          << " descriptor arrays (" << ShapeName << ") over the range " << HexNumber(RangeBase) << ":"
          << HexNumber(RangeSize) << ", list at " << HexNumber(Plan.ListAddress()) << "\n";
  return 0;
}

tools::CommandRegistrar Register([](CLI::App &App) {
  auto *Scatter = App.add_subcommand(
      "scatter",
      "Write a pei-host replay layout that leaves the capsule scattered through memory as an operating "
      "system does");
  auto CapsulePath = std::make_shared<std::string>();
  auto OutPath = std::make_shared<std::string>();
  auto ShapeName = std::make_shared<std::string>("pages");
  auto Seed = std::make_shared<std::string>("1");
  auto RangeText = std::make_shared<std::string>();
  Scatter->add_option("CAPSULE", *CapsulePath, "the capsule; - reads standard input")->type_name("FILE")->required();
  Scatter->add_option("--out", *OutPath, "the layout file to write; - writes standard output")
      ->type_name("FILE")
      ->required();
  Scatter
      ->add_option("--layout", *ShapeName,
                   "pages (a block per page, the default), contiguous (one block) or random (blocks of random "
                   "sizes)")
      ->type_name("SHAPE");
  Scatter->add_option("--seed", *Seed, "the seed of the random places, 0 to 2^64 - 1 (default 1)")->type_name("N");
  auto *RangeOption =
      Scatter
          ->add_option("--range", *RangeText,
                       "the range offered to CapsuleCoalesce, BASE:SIZE in whole pages, where the pieces are "
                       "scattered too (default: 16 MiB up, four times the capsule, at least 64 MiB)")
          ->type_name("BASE:SIZE");
  auto Json = std::make_shared<bool>(false);
  Scatter->add_flag("--json", *Json,
                    "print the summary as one JSON object (on standard error with --out -): the layout, its "
                    "pieces, the range, the list's address and any warning");
  Scatter->callback([=] {
    throw CLI::RuntimeError(
        RunScatter(*CapsulePath, *OutPath, *ShapeName, *Seed, RangeOption->count() > 0, *RangeText, *Json));
  });
});

}  // namespace
