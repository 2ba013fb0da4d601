// Records one CapsuleCoalesce call on the emulated platform for its map:
// before the call, the descriptor list that "CapsuleUpdateData" names, walked
// in emulated memory (read only, every entry checked to be mapped), and the
// start of the copy log; after it, the copies the module made, its status and
// the caller's variables.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "host/platform/Platform.h"
#include "tools/common/GatherMap.h"

namespace tools {

// Walks the list whose first entry is at List in Memory: data entries into
// Blocks, arrays (first entry through closing entry) into Arrays, following
// links, until the end entry. Stops early, with ListComplete false and the
// reason in ListProblem, at an entry that is not mapped, an address with its
// upper 32 bits set, a link back to an array already walked, or past
// kMaximumWalkedEntries entries.
constexpr uint64_t kMaximumWalkedEntries = 1u << 24;
void WalkDescriptorList(const host::PhysicalMemory &Memory, uint64_t List, GatherRecord *Record);
// The same walk over any machine's memory: Read(Address, Into, Length) fills
// Into with Length bytes at Address, false where nothing is mapped.
using MemoryReader = std::function<bool(uint64_t Address, void *Into, size_t Length)>;
void WalkDescriptorList(const MemoryReader &Read, uint64_t List, GatherRecord *Record);

class GatherRecorder {
 public:
  // Called just before CapsuleCoalesce: the caller's range as it passes it
  // and the list's address, when "CapsuleUpdateData" is set. Turns P's copy
  // log on.
  void Begin(host::Platform &P, uint64_t RangeBase, uint64_t RangeSize, bool HasList, uint64_t ListAddress);
  // Called just after it: turns the copy log off and returns the record.
  GatherRecord End(EFI_STATUS Status, uint64_t MemoryBase, uint64_t MemorySize);

 private:
  host::Platform *Platform_ = nullptr;
  size_t FirstCopy_ = 0;
  GatherRecord Record_;
};

// The map of one call, written to a file when a path is given (and nothing
// done otherwise): Before and After go just around CapsuleCoalesce, as
// GatherRecorder's Begin and End do; After writes the picture at once, so
// that it exists whatever happens later in the run.
class GatherMapFile {
 public:
  explicit GatherMapFile(std::string Path) : Path_(std::move(Path)) {}
  void Before(host::Platform &P, uint64_t RangeBase, uint64_t RangeSize, bool HasList, uint64_t ListAddress);
  void After(EFI_STATUS Status, uint64_t MemoryBase, uint64_t MemorySize);
  // False when a map was asked for and could not be written; the system's reason in Error().
  bool Written() const { return Error_.empty(); }
  // Where the picture was written, for the report ("standard output" for
  // "-"); empty when none was.
  std::string DrawnTo() const { return Drawn_ ? (Path_ == "-" ? "standard output" : Path_) : std::string(); }
  const std::string &Error() const { return Error_; }

 private:
  std::string Path_;
  bool Recording_ = false;
  bool Drawn_ = false;
  GatherRecorder Recorder_;
  std::string Error_;
};

}  // namespace tools
