// Cold caches for the benchmarks of work that a boot does once: a firmware
// update gathers, checks and hands on its capsule a single time, so each
// iteration starts from memory, never from a cache warmed by the one before
// (which would also make sizes below and above the cache incomparable).
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bench {

// Evicts the caches by writing one word of every 64-byte line of a buffer
// twice as large as the largest of them (32 MiB here).
inline void ColdCaches() {
  static std::vector<uint32_t> Scratch(16u << 20);  // 64 MiB
  static uint32_t Round = 0;
  Round++;
  for (size_t I = 0; I < Scratch.size(); I += 16) {
    Scratch[I] = Round;
  }
  benchmark::ClobberMemory();
}

}  // namespace bench
