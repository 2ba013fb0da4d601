#include "tools/common/HandOffLimit.h"

#include "tools/common/InputLimits.h"

namespace tools {

namespace {

// True when every array of List starts on a multiple of 4 and each of its
// entries' six 32-bit words add up to 0 modulo 2^32: the checks of the list
// that read only the list, which the module makes before it gathers.
bool ArraysPassTheModulesChecks(const MemoryReader &Read, const GatherRecord &List) {
  for (const MemorySpan &Array : List.Arrays) {
    if (Array.Address % 4 != 0) {
      return false;
    }
    for (uint64_t Entry = Array.Address; Entry < Array.End(); Entry += 24) {
      uint32_t Words[6], Sum = 0;
      if (!Read(Entry, Words, sizeof(Words))) {
        return false;
      }
      for (uint32_t Word : Words) {
        Sum += Word;
      }
      if (Sum != 0) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

std::string HandOffRefusal(const MemoryReader &Read, const ReplayLayout &Layout) {
  if (!Layout.HasVariable) {
    return "";
  }
  GatherRecord List;
  WalkDescriptorList(Read, Layout.Variable, &List);
  uint64_t Bytes = 0;
  for (const MemorySpan &Block : List.Blocks) {
    Bytes += Block.Length;
  }
  // A list the module refuses is left to it: it gathers nothing, so there is
  // nothing to hand off, and memory outside the layout, which such a list may
  // name, differs from machine to machine.
  if (!List.ListComplete || Bytes <= kMaxHandOffCapsuleBytes || !ArraysPassTheModulesChecks(Read, List)) {
    return "";
  }
  return "the layout's descriptor list names a capsule of " + std::to_string(Bytes) + " bytes, more than the " +
         std::to_string(kMaxHandOffCapsuleBytes) +
         " a hand-off can hold (CapsuleCreateState copies it into the platform's 160 MiB page area); replay it "
         "without --key to gather it only";
}

}  // namespace tools
