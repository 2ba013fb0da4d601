// CapsuleCoalesce on the layout an operating system's capsule loader hands
// over: every data block one 4 KiB page, descriptor arrays one page each (169
// data entries and a link), all pages in random order and places (fixed
// seeds). Coalesce/sparse/<N> scatters the pages over a 512 MiB region that
// holds a 128 MiB range; Coalesce/dense/<N> scatters them inside a range of
// three times the capsule's size. memcpy/<bytes> is one copy of the capsule's
// bytes, the yardstick. Each iteration rewrites the descriptor pages (the only
// memory whose contents steer the work) outside the timing and, like every
// memcpy iteration, starts with cold caches (a firmware update coalesces once):
// otherwise the smaller sizes would run from a cache warmed by the iteration
// before, and the sizes would not compare.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Platform/Generic/Pei/Capsule/CapsuleDescriptors.h"
#include "Platform/Generic/Pei/Capsule/CapsuleServices.h"
#include "bench/ColdCaches.h"
#include "host/platform/EmulatedVariablePpi.h"
#include "host/platform/Platform.h"

namespace {

constexpr uint32_t kPage = 4096;
constexpr uint32_t kEntriesPerArray = 169;
constexpr uint32_t kSparseRegion = 0x01000000;  // 16 MiB up to 528 MiB
constexpr uint32_t kSparseRegionSize = 512u << 20;
constexpr uint32_t kSparseRange = kSparseRegion + (192u << 20);
constexpr uint32_t kSparseRangeSize = 128u << 20;
constexpr uint32_t kDenseRange = 0x22000000;  // 544 MiB, up to 3 x 64 MiB

struct Emulator {
  host::Platform Platform;
  host::EmulatedVariablePpi Variables{Platform};
  Emulator() { Platform.SetBootMode(BOOT_ON_FLASH_UPDATE); }
};

Emulator &TheEmulator() {
  static Emulator *E = new Emulator();
  return *E;
}

void MapOrDie(uint64_t Base, uint64_t Size) {
  std::string Error;
  if (!TheEmulator().Platform.Memory().MapUser(Base, Size, &Error)) {
    std::fprintf(stderr, "coalesce-bench: %s\n", Error.c_str());
    std::abort();
  }
}

// The descriptor pages of one layout, ready to be written again before each run.
struct OsLayout {
  uint32_t List = 0;
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> ArrayPages;
};

void PutEntry(std::vector<uint8_t> &Page, uint32_t Index, uint64_t Length, uint64_t Address) {
  const uint32_t Sum = static_cast<uint32_t>(Length) + static_cast<uint32_t>(Length >> 32) +
                       static_cast<uint32_t>(Address) + static_cast<uint32_t>(Address >> 32);
  const uint64_t Words[3] = {Length, Address, static_cast<uint32_t>(0u - Sum)};
  std::memcpy(&Page[Index * 24], Words, 24);
}

// N data pages and their descriptor pages at distinct random pages of [Region, Region + Size).
OsLayout MakeLayout(uint32_t Pages, uint32_t Region, uint32_t RegionSize, uint32_t Seed) {
  const uint32_t Arrays = (Pages + kEntriesPerArray - 1) / kEntriesPerArray;
  std::mt19937 Rng(Seed);
  std::vector<uint32_t> Slots(RegionSize / kPage);
  for (uint32_t I = 0; I < Slots.size(); I++) {
    Slots[I] = I;
  }
  std::shuffle(Slots.begin(), Slots.end(), Rng);
  auto At = [&](uint32_t K) { return Region + Slots[K] * kPage; };
  OsLayout L;
  for (uint32_t A = 0; A < Arrays; A++) {
    std::vector<uint8_t> Page(kPage, 0);
    const uint32_t First = A * kEntriesPerArray;
    const uint32_t Count = std::min(kEntriesPerArray, Pages - First);
    for (uint32_t I = 0; I < Count; I++) {
      PutEntry(Page, I, kPage, At(Arrays + First + I));
    }
    PutEntry(Page, Count, 0, A + 1 < Arrays ? At(A + 1) : 0);
    L.ArrayPages.emplace_back(At(A), std::move(Page));
  }
  L.List = At(0);
  return L;
}

void Restore(const OsLayout &L) {
  for (const auto &[Address, Page] : L.ArrayPages) {
    std::memcpy(host::PhysicalMemory::At(Address), Page.data(), Page.size());
  }
}

void RunCoalesce(benchmark::State &State, const OsLayout &L, uint32_t Base, uint32_t Size) {
  Emulator &E = TheEmulator();
  E.Variables.SetCapsuleUpdateData(L.List);
  for (auto _ : State) {
    State.PauseTiming();
    Restore(L);
    bench::ColdCaches();
    VOID *MemoryBase = reinterpret_cast<VOID *>(static_cast<uintptr_t>(Base));
    UINTN MemorySize = Size;
    State.ResumeTiming();
    const EFI_STATUS Status = CapsuleCoalesce(E.Platform.Services(), &MemoryBase, &MemorySize);
    benchmark::DoNotOptimize(Status);
    if (Status != EFI_SUCCESS) {
      State.SkipWithError(("CapsuleCoalesce returned " + host::StatusName(Status)).c_str());
      break;
    }
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * State.range(0) * kPage);
}

void BM_Sparse(benchmark::State &State) {
  const uint32_t Pages = static_cast<uint32_t>(State.range(0));
  MapOrDie(kSparseRegion, kSparseRegionSize);
  const OsLayout L = MakeLayout(Pages, kSparseRegion, kSparseRegionSize, 1000 + Pages);
  RunCoalesce(State, L, kSparseRange, kSparseRangeSize);
}

void BM_Dense(benchmark::State &State) {
  const uint32_t Pages = static_cast<uint32_t>(State.range(0));
  const uint32_t Size = 3 * Pages * kPage;
  MapOrDie(kDenseRange, Size);
  const OsLayout L = MakeLayout(Pages, kDenseRange, Size, 2000 + Pages);
  RunCoalesce(State, L, kDenseRange, Size);
}

void BM_Memcpy(benchmark::State &State) {
  const size_t Bytes = static_cast<size_t>(State.range(0));
  std::unique_ptr<uint8_t[]> From(new uint8_t[Bytes]);
  std::unique_ptr<uint8_t[]> To(new uint8_t[Bytes]);
  std::memset(From.get(), 0x5A, Bytes);
  std::memset(To.get(), 0, Bytes);
  for (auto _ : State) {
    State.PauseTiming();
    bench::ColdCaches();
    State.ResumeTiming();
    std::memcpy(To.get(), From.get(), Bytes);
    benchmark::ClobberMemory();
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * static_cast<int64_t>(Bytes));
}

BENCHMARK(BM_Sparse)->Name("Coalesce/sparse")->Arg(1024)->Arg(4096)->Arg(16384)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Dense)->Name("Coalesce/dense")->Arg(1024)->Arg(4096)->Arg(16384)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy)
    ->Name("memcpy")
    ->Arg(1024 * kPage)
    ->Arg(4096 * kPage)
    ->Arg(16384 * kPage)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
