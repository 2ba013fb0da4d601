/*
 * Records one gather run: the descriptor list as it stands beforehand, then the copies logged
 * during the run and its result. GatherMapFile drives a GatherRecorder only when it has a path,
 * and writes the map once the run is over. Begin has to precede End, which relies on the platform
 * pointer and log position saved there, so the platform must outlive the pair.
 */
#include "tools/common/GatherCapture.h"

#include <cstdio>
#include <cstring>
#include <set>

#include "tools/common/GatherMapSvg.h"

namespace tools {

namespace {

// The stride between entries; the walk reads just the first 16 bytes of each, length and then
// address.
constexpr uint64_t kEntryBytes = 24;

}  // namespace

void WalkDescriptorList(const host::PhysicalMemory &Memory, uint64_t List, GatherRecord *Record) {
  WalkDescriptorList([&](uint64_t Address, void *Into, size_t Length) { return Memory.Read(Address, Into, Length); },
                     List, Record);
}

void WalkDescriptorList(const MemoryReader &Read, uint64_t List, GatherRecord *Record) {
  Record->Blocks.clear();
  Record->Arrays.clear();
  Record->ListComplete = false;
  std::set<uint64_t> Walked;
  uint64_t Array = List;
  uint64_t Entry = List;
  for (uint64_t Seen = 0;; Seen++) {
    // Closing entries count too, so the walk ends even on a list that never terminates.
    if (Seen == kMaximumWalkedEntries) {
      Record->ListProblem = "the list has more than " + std::to_string(kMaximumWalkedEntries) + " entries";
      return;
    }
    uint64_t Fields[2];
    if (!Read(Entry, Fields, sizeof(Fields))) {
      Record->ListProblem = "the entry at " + HexAddress(Entry) + " lies in memory that is not mapped";
      return;
    }
    const uint64_t Length = Fields[0], Address = Fields[1];
    if ((Address >> 32) != 0 || (Length >> 32) != 0) {
      Record->ListProblem = "the entry at " + HexAddress(Entry) + " names bytes above 4 GiB";
      return;
    }
    if (Length != 0) {
      Record->Blocks.push_back({Address, Length});
      Entry += kEntryBytes;
      continue;
    }
    // A zero length closes the current array, and its address is the link to the next one, or 0 at
    // the list's end. The recorded size includes this entry: two blocks and the closing entry make
    // 3 * 24 = 72 bytes.
    Record->Arrays.push_back({Array, Entry + kEntryBytes - Array});
    Walked.insert(Array);
    if (Address == 0) {
      Record->ListComplete = true;
      return;
    }
    // Walked holds array starts only, so a link into the middle of an array passes once and is
    // caught when it is followed back to the same place.
    if (Walked.count(Address) != 0) {
      Record->ListProblem = "the link at " + HexAddress(Entry) + " leads back to the array at " + HexAddress(Address);
      return;
    }
    Array = Entry = Address;
  }
}

void GatherRecorder::Begin(host::Platform &P, uint64_t RangeBase, uint64_t RangeSize, bool HasList,
                           uint64_t ListAddress) {
  Platform_ = &P;
  Record_ = GatherRecord();
  Record_.RangeBase = RangeBase;
  Record_.RangeSize = RangeSize;
  Record_.HasList = HasList;
  Record_.ListAddress = ListAddress;
  if (HasList) {
    WalkDescriptorList(P.Memory(), ListAddress, &Record_);
  }
  // The log may already hold earlier copies; End takes those from this index on.
  FirstCopy_ = P.MemoryServices().Copies().size();
  P.MemoryServices().SetCopyLogging(true);
}

GatherRecord GatherRecorder::End(EFI_STATUS Status, uint64_t MemoryBase, uint64_t MemorySize) {
  Platform_->MemoryServices().SetCopyLogging(false);
  const std::vector<host::CopyRecord> &Copies = Platform_->MemoryServices().Copies();
  Record_.Copies.assign(Copies.begin() + static_cast<std::ptrdiff_t>(FirstCopy_), Copies.end());
  Record_.Status = Status;
  Record_.MemoryBase = MemoryBase;
  Record_.MemorySize = MemorySize;
  // Record_ is left moved-from until the next Begin assigns a new one.
  return std::move(Record_);
}

void GatherMapFile::Before(host::Platform &P, uint64_t RangeBase, uint64_t RangeSize, bool HasList,
                           uint64_t ListAddress) {
  if (!Path_.empty()) {
    Recorder_.Begin(P, RangeBase, RangeSize, HasList, ListAddress);
    Recording_ = true;
  }
}

void GatherMapFile::After(EFI_STATUS Status, uint64_t MemoryBase, uint64_t MemorySize) {
  // Without a Before that started recording, this does nothing, and a repeated After does not draw
  // again.
  if (Recording_) {
    Recording_ = false;
    Drawn_ = WriteGatherMap(Path_, Recorder_.End(Status, MemoryBase, MemorySize), &Error_);
  }
}

}  // namespace tools
