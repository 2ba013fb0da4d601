// Calls into the module that a bad address cannot take down. The module
// dereferences whatever the descriptor list, the variable or its caller hands
// it; on an emulated physical address that nothing maps, the process would
// die of SIGSEGV with nothing said. A guarded call instead ends at the fault
// and its caller learns the address and whether it was a read or a write.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "host/platform/PhysicalMemory.h"

namespace host {

enum class FaultAccess { Read, Write, Execute };

// A fault of the module's that ended a guarded call.
struct MemoryFault {
  FaultAccess Access = FaultAccess::Read;
  uint32_t Address = 0;  // the emulated physical address touched
  bool Mapped = false;   // the page is mapped, but not for this access (the read-only flash)
};

// "read", "write" or "execute".
const char *FaultAccessName(FaultAccess Access);

// One line for Fault: "a read at 0x30000000, an address MAPPER does not map",
// or for a mapped page "a write at 0x4F000010, in memory mapped read-only".
std::string DescribeFault(const MemoryFault &Fault, const std::string &Mapper);

// Runs Call with SIGSEGV caught, on an alternate signal stack. A page fault
// during Call on an address that Memory does not map ends Call at once and
// returns false with *Fault, when the address lies below 1 GiB (the tools' and
// layouts' part of physical memory) or the faulting instruction is the
// module's (it executes from memory Memory maps: the flash or its copy). So
// does a refused access to mapped memory by the module's code (a write to the
// flash). Any other fault is the emulator's own and crashes as it would
// unguarded. Call's frames are abandoned, not unwound: it must hold nothing
// that needs a destructor. One guarded call at a time.
bool RunGuarded(const PhysicalMemory &Memory, const std::function<void()> &Call, MemoryFault *Fault);

}  // namespace host
