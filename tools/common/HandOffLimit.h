// The largest capsule a replay can hand off, judged before the machine runs:
// CapsuleCreateState copies the capsule into the platform's page area, and a
// capsule of more than kMaxHandOffCapsuleBytes finds no room there.
#pragma once

#include <string>

#include "tools/common/GatherCapture.h"
#include "tools/common/ReplayLayout.h"

namespace tools {

// Why the capsule that Layout's descriptor list names (its data entries'
// lengths added up, the list read through Read) is too large to hand off, or
// empty when it is not, when the layout sets no variable, or when the list
// cannot be walked to its end or fails the module's checks of its arrays
// (alignment, checksums): then the module answers for it.
std::string HandOffRefusal(const MemoryReader &Read, const ReplayLayout &Layout);

}  // namespace tools
