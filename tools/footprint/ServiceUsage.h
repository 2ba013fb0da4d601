// The stack and pool that the module's entry point and its four services take
// per call, measured on the real image in the emulator: each call runs on a
// painted stack of its own (host::StackProbe), and the pool is read before
// and after it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tools {

struct ServiceUsage {
  std::string Routine;     // the export's name
  uint32_t StackBytes;     // deepest, over every input below
  uint64_t PoolBytes;      // most taken by one call
  std::string WorstInput;  // where the deepest stack was seen
};

// Runs, on the image in the firmware file FfsFile: the entry point on a
// flash-update boot; a capsule signed with a fresh RSA-2048 key gathered
// (CheckCapsuleUpdate, CapsuleCoalesce), authenticated against that key (a
// 64-word verification) and handed on (CapsuleCreateState); and the largest
// coalescing layouts the benchmarks use, 16384 pages scattered densely and
// sparsely. Every call must succeed. False with a one-line reason otherwise.
bool MeasureServices(const std::vector<uint8_t> &FfsFile, std::vector<ServiceUsage> *Usage, std::string *Error);

}  // namespace tools
