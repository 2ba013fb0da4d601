// The layouts that pei-host replay sets up memory from:
//
//   {"boot_mode": 18, "range": {"base": N, "size": N},
//    "variable": N or null, "regions": [{"base": N, "hex": "..."}, ...]}
//
// read as a stream, each region's hex decoded straight into emulated memory,
// so that replaying a layout takes about half its size in memory (the bytes
// its hex stands for) and never the text or a parsed tree of it. Fields in
// any order; fields of other names are skipped.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/PhysicalMemory.h"
#include "support/PeiServices.h"
#include "tools/common/InputFile.h"

namespace tools {

struct LayoutRegion {
  uint64_t Base = 0;
  uint64_t Size = 0;  // bytes its hex stands for
};

struct ReplayLayout {
  EFI_BOOT_MODE BootMode = 0;
  uint64_t RangeBase = 0;
  uint64_t RangeSize = 0;
  bool HasVariable = false;
  uint64_t Variable = 0;
  std::vector<LayoutRegion> Regions;
};

// A layout's regions lie in the emulator's first 1 GiB, two hex digits a
// byte: 2 GiB of hex, and 1 MiB for the JSON around it.
constexpr uint64_t kMaxLayoutBytes = (2ull << 30) + (1ull << 20);
// A region per 256 bytes of that memory: more than any descriptor list that
// fits it has blocks and arrays, and few enough to keep their list small.
constexpr uint64_t kMaxLayoutRegions = 1ull << 22;
extern const InputLimit kLayoutLimit;

// Reads the layout at Path ("-": standard input) into *Layout and Memory: the
// pages each region touches mapped zero-filled as its hex is decoded and its
// bytes written there, regions in list order (a later one overwrites an
// earlier one where they overlap), then the pages the range touches that are
// still unmapped mapped zero-filled (those below 64 KiB stay unmapped). False
// with a one-line reason that says where: a field ("range.base",
// "regions[3].hex") and the limit it crosses, or the line and column of a
// syntax error. Memory may hold part of the layout after a failure.
bool ReadLayout(const std::string &Path, host::PhysicalMemory &Memory, ReplayLayout *Layout, std::string *Error);

}  // namespace tools
