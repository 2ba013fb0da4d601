// The layouts that replay reads (pei-host's and capsule-board's): the boot
// mode, the range for CapsuleCoalesce, the value of "CapsuleUpdateData" and
// the regions of memory to write, as JSON:
//   {"boot_mode": 18, "range": {"base": N, "size": N},
//    "variable": N or null, "regions": [{"base": N, "hex": "..."}, ...]}
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/Base.h"

namespace tools {

struct Region {
  uint64_t Base = 0;
  std::vector<uint8_t> Bytes;
};

struct Layout {
  EFI_BOOT_MODE BootMode = 0;
  uint64_t RangeBase = 0;
  uint64_t RangeSize = 0;
  bool HasVariable = false;
  uint64_t Variable = 0;
  std::vector<Region> Regions;
};

// Where a replay can place memory: the range and the regions end below End
// (named EndName in reasons), and no region with bytes begins below
// RegionStart (RegionStartWhy says why).
struct LayoutLimits {
  uint64_t RegionStart;
  uint64_t End;
  std::string EndName;
  std::string RegionStartWhy;
};

// Reads and checks the layout at Path. False with a one-line reason for an
// unreadable file, malformed JSON, a missing or mistyped field, odd or
// non-hex region bytes, or memory outside Limits.
bool ReadLayout(const std::string &Path, const LayoutLimits &Limits, Layout *L, std::string *Error);

}  // namespace tools
