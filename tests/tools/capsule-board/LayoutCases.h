// Layouts for the differential test between the board and the emulator: a
// signed capsule scattered as an operating system's capsule loader leaves it
// (planned by PlanScatter, as capsule-tool scatter plans it), or spoiled in
// one of the ways a broken loader or an attacker would: a corrupted checksum,
// a link into nothing, a loop, a zero-length entry, overlapping blocks, a
// range too small by a few bytes, a variable pointing astray.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace board_test {

// Where the cases place everything: from 16 MiB (clear of the board's low
// megabyte) to 768 MiB (clear of the emulator's own memory at 1 GiB), or to
// 512 MiB under AddressSanitizer, whose shadow lies above it and which that
// build of pei-host refuses to reach.
constexpr uint64_t kCasePlacesBase = 0x01000000;
#if defined(__SANITIZE_ADDRESS__)
constexpr uint64_t kCasePlacesEnd = 0x20000000;
#else
constexpr uint64_t kCasePlacesEnd = 0x30000000;
#endif

enum class LayoutKind {
  Scatter,
  BadChecksum,
  LinkIntoNothing,
  Loop,
  ZeroLength,
  Overlap,
  RangeTooSmall,
  StrayVariable
};
constexpr uint32_t kLayoutKinds = 8;
const char *LayoutKindName(LayoutKind Kind);

struct LayoutCase {
  LayoutKind Kind;
  std::string Name;       // "<index>-<kind>-<how>"
  nlohmann::json Layout;  // as replay reads it
};

// Case Index of the run seeded with Seed: its kind is Index modulo
// kLayoutKinds, the rest is drawn from a generator seeded with Seed and Index
// (so one case can be made again alone). Capsules: the signed capsules to
// scatter, at least one.
LayoutCase MakeLayoutCase(const std::vector<std::vector<uint8_t>> &Capsules, uint32_t Seed, uint32_t Index);

}  // namespace board_test
