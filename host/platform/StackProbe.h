// Measuring how deep a routine of the module reaches into its stack: the
// routine runs on a stack of its own, painted with a pattern before the call
// and read back after it, as one would measure the cache-as-RAM stack of a
// board. The emulator otherwise runs the module on the host thread's stack,
// whose earlier contents hide how deep a call went.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace host {

class StackProbe {
 public:
  // A stack of Bytes bytes (a multiple of 16, at least 256).
  explicit StackProbe(uint32_t Bytes = 64 * 1024);

  // Paints the stack, calls Routine (cdecl, the module's convention on IA32)
  // with the 32-bit words Arguments on it, and returns the routine's result.
  // Everything the call runs, the platform's services included, runs on the
  // probe's stack.
  uint32_t Call(const void *Routine, std::initializer_list<uint32_t> Arguments);

  // The bytes of the stack that the last call wrote, from its top down to the
  // deepest word no longer holding the pattern; the stack's size when the call
  // reached its bottom (the figure is then a lower bound).
  uint32_t DeepestBytes() const { return Deepest_; }
  uint32_t Size() const { return static_cast<uint32_t>(Stack_.size() * 4); }

 private:
  std::vector<uint32_t> Stack_;
  uint32_t Deepest_ = 0;
};

}  // namespace host
