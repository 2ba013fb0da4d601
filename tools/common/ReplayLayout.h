// The layouts that replay reads, in pei-host and in capsule-board:
//
//   {"boot_mode": 18, "range": {"base": N, "size": N},
//    "variable": N or null, "regions": [{"base": N, "hex": "..."}, ...]}
//
// read as a stream (tools/common/JsonStream.h), each region's hex decoded
// straight into the machine's memory through a sink, so that replaying a
// layout takes about half its size in memory or less (the bytes its hex
// stands for) and never the text or a parsed tree of it. Fields in any
// order; fields of other names are skipped; a field twice is refused. Where
// the bytes may go is the machine's, passed in as its limits.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/Base.h"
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

// Where a machine lets a layout place memory, each bound with the words that
// name it and say why, for one-line refusals ("regions[2].base is 0x1000,
// below 64 KiB (0x10000), where the emulator cannot map memory").
struct LayoutLimits {
  uint64_t End = 0;          // the range and every region end at or below End
  std::string EndName;       // "1 GiB (0x40000000)", "the end of RAM at 0x80000000"
  std::string EndWhy;        // "where the emulator's own memory begins"; may be empty
  uint64_t RegionStart = 0;  // no byte of a region lies below it
  std::string RegionStartName;
  std::string RegionStartWhy;
  bool RangeFromRegionStart = false;  // a range with bytes begins at RegionStart or above, too
  uint64_t ReservedBase = 0;          // no byte of the range or a region lies in [ReservedBase, ReservedEnd)
  uint64_t ReservedEnd = 0;
  std::string ReservedName;  // "the board's Foundation memory 0x40000000-0x4DFFFFFF"
};

// Hex that comes before its region's base is held until the base is known,
// up to this many bytes: the largest capsule the tools make.
constexpr uint64_t kMaxHeldRegionBytes = 256ull << 20;
// A region per 256 bytes of the emulator's 1 GiB for layouts: more than any
// descriptor list that fits it has blocks and arrays, and few enough to keep
// their list small.
constexpr uint64_t kMaxLayoutRegions = 1ull << 22;

// Where a layout's bytes go: the machine's memory, or what stands for it.
class LayoutSink {
 public:
  virtual ~LayoutSink() = default;
  // Length bytes at Address, every one inside the limits, in the layout's
  // order (a later write wins where two overlap). False with the reason in
  // *Why ("cannot be mapped: ...") when they cannot be placed.
  virtual bool Write(uint64_t Address, const uint8_t *Bytes, size_t Length, std::string *Why) = 0;
  // The range, inside the limits, once every region is written.
  virtual bool Range(uint64_t Base, uint64_t Size, std::string *Why) = 0;
};

// Reads the layout from In into *Layout, its regions' bytes through Sink as
// they are decoded. False with a one-line reason that says where: a field
// ("range.base", "regions[3].hex") and the limit it crosses, or the line and
// column of a syntax error. Sink may hold part of the layout after a failure.
bool ReadLayout(ByteSource &In, const LayoutLimits &Limits, LayoutSink &Sink, ReplayLayout *Layout, std::string *Error);

// Layouts of more bytes than this show their reading's progress on a terminal.
constexpr uint64_t kLayoutProgressBytes = 64ull << 20;

// The layout at Path ("-": standard input), opened as kLayoutLimit allows.
// With a Tool ("pei-host replay"), a layout of more than kLayoutProgressBytes
// shows how much of it is read on standard error while that is a terminal
// (tools/common/Progress.h).
bool ReadLayoutFile(const std::string &Path, const LayoutLimits &Limits, LayoutSink &Sink, ReplayLayout *Layout,
                    std::string *Error, const char *Tool = nullptr);

}  // namespace tools
