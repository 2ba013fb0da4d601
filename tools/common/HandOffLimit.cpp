#include "tools/common/HandOffLimit.h"

#include "tools/common/InputLimits.h"

namespace tools {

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
  if (!List.ListComplete || Bytes <= kMaxHandOffCapsuleBytes) {
    return "";
  }
  return "the layout's descriptor list names a capsule of " + std::to_string(Bytes) + " bytes, more than the " +
         std::to_string(kMaxHandOffCapsuleBytes) +
         " a hand-off can hold (CapsuleCreateState copies it into the platform's 160 MiB page area); replay it "
         "without --key to gather it only";
}

}  // namespace tools
