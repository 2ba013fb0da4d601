// The update path of a flash-update boot, end to end through the module's
// host library: CapsuleCoalesce of a signed capsule an operating system left
// scattered in memory, CapsuleAuthenticate of the gathered buffer ("CapD"
// header included) with the signer's key served as key 0, and
// CapsuleCreateState's hand-off copy and HOB. The capsule is a firmware
// volume of raw files filling <pages> - 1 blocks, and its 544-byte trailer,
// so its data takes exactly <pages> 4 KiB pages: a page per data block and a
// page per descriptor array, in random places of a 512 MiB region, offering
// CapsuleCoalesce the 128 MiB range inside it that the coalescing benchmark
// offers.
//
// Limit/<pages> is the work that no implementation can skip on the same
// bytes: the gather (one copy of the signed capsule), SHA-256 of the volume
// by OpenSSL, and the hand-off (a second copy). Its copies run from and to
// contiguous buffers; ScatteredGather/<pages> is the gather's copy as the
// scattered pages allow it, each data page copied from its random place in
// list order with no coalescing work: what reading a scatter costs beyond a
// sequential copy. Each part's share of UpdatePath and Limit is reported as a
// counter, in milliseconds per iteration.
//
// Every benchmark starts each iteration with cold caches. Outside the timing, each
// UpdatePath iteration writes the capsule's pages back (coalescing moves
// them), takes a fresh emulated platform (its page allocator hands out every
// page once, and one copy takes 64 MiB of it) whose pages it touches once, so
// that the timing holds no first-touch faults of the emulator's memory, and
// afterwards checks the HOB and that the copy is the signed capsule.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Platform/Generic/Pei/Capsule/CapsulePrivateData.h"
#include "Platform/Generic/Pei/Capsule/CapsuleServices.h"
#include "bench/ColdCaches.h"
#include "host/firmware/FirmwareVolume.h"
#include "host/platform/EmulatedKeyProviderPpi.h"
#include "host/platform/EmulatedVariablePpi.h"
#include "host/platform/Platform.h"
#include "host/scenario/CapsuleScatter.h"
#include "host/scenario/CapsuleSigning.h"

namespace {

constexpr uint32_t kRegion = 0x01000000;  // 16 MiB up to 528 MiB
constexpr uint32_t kRegionSize = 512u << 20;
constexpr uint32_t kRange = kRegion + (192u << 20);
constexpr uint32_t kRangeSize = 128u << 20;
constexpr uint32_t kFileBytes = 1u << 20;  // each raw file of the volume, header included

[[noreturn]] void Die(const std::string &Reason) {
  std::fprintf(stderr, "capsule-bench: %s\n", Reason.c_str());
  std::abort();
}

// A volume of Pages - 1 blocks, filled with raw files of random bytes (no
// file may reach 16 MiB, so a large volume takes many), signed by Key.
std::vector<uint8_t> SignedCapsule(uint32_t Pages, const host::SigningKey &Key) {
  const uint32_t VolumeSize = (Pages - 1) * host::kFvBlockSize;
  constexpr uint32_t kHeaderLength = host::kFvHeaderSize + 16;  // BuildVolume's header and block map
  std::mt19937 Random(Pages);
  std::vector<host::VolumeFile> Files;
  for (uint32_t Left = VolumeSize - kHeaderLength; Left >= host::kFfsFileHeaderSize + 8;) {
    const uint32_t FileBytes = std::min(kFileBytes, Left / 8 * 8);
    std::vector<uint8_t> Body(FileBytes - host::kFfsFileHeaderSize);
    for (uint8_t &Byte : Body) {
      Byte = static_cast<uint8_t>(Random());
    }
    EFI_GUID Name = host::GuidFromString("7C3B0F5E-61A2-4D7E-9B80-3F52C1D4A900");
    Name.Data1 += static_cast<uint32_t>(Files.size());
    Files.push_back({host::BuildFfsFile(Name, host::kFvFileTypeRaw, Body), 8});
    Left -= FileBytes;
  }
  std::vector<uint8_t> Volume;
  std::string Error;
  if (!host::BuildVolume(Files, VolumeSize, &Volume, &Error)) {
    Die("cannot build the volume: " + Error);
  }
  return host::SignCapsule(Volume, Key);
}

// The capsule as scattered, ready to be written back before each run: every
// data block's address and offset into the capsule, and each descriptor
// array's page.
struct Scattered {
  std::vector<uint8_t> Capsule;
  std::vector<uint8_t> Modulus;  // key 0, least significant byte first
  uint32_t List = 0;
  struct Block {
    uint32_t Address;
    uint32_t Offset;
    uint32_t Length;
  };
  std::vector<Block> Blocks;
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> ArrayPages;

  void Restore() const {
    for (const Block &B : Blocks) {
      std::memcpy(host::PhysicalMemory::At(B.Address), Capsule.data() + B.Offset, B.Length);
    }
    for (const auto &[Address, Page] : ArrayPages) {
      std::memcpy(host::PhysicalMemory::At(Address), Page.data(), Page.size());
    }
  }
};

// The memory that holds the scattered capsule and the range offered to
// CapsuleCoalesce; kept apart from the emulated platform, which each
// iteration makes afresh.
host::PhysicalMemory &ScatterMemory() {
  static host::PhysicalMemory *Memory = new host::PhysicalMemory();
  return *Memory;
}

// Signs a capsule of Pages pages with a fresh key and scatters it; walks its
// descriptor list back to know what to restore, checking that the blocks it
// names are the capsule in order.
Scattered Scatter(uint32_t Pages) {
  const std::unique_ptr<host::SigningKey> Key = host::SigningKey::Generate();
  Scattered S;
  S.Capsule = SignedCapsule(Pages, *Key);
  S.Modulus = Key->ModulusLittleEndian();
  host::ScatteredCapsule Result;
  std::string Error;
  if (!host::ScatterCapsule(ScatterMemory(), S.Capsule, kRegion, kRegionSize, 3000 + Pages, &Result, &Error)) {
    Die("cannot scatter the capsule: " + Error);
  }
  if (Result.DataPages != Pages) {
    Die("the capsule takes " + std::to_string(Result.DataPages) + " pages, not " + std::to_string(Pages));
  }
  S.List = Result.ListAddress;
  uint32_t Offset = 0;
  for (uint32_t Array = S.List; Array != 0;) {
    S.ArrayPages.emplace_back(Array, std::vector<uint8_t>(host::PhysicalMemory::At(Array),
                                                          host::PhysicalMemory::At(Array) + host::kPageSize));
    uint32_t Next = 0;
    for (const uint8_t *Entry = host::PhysicalMemory::At(Array);; Entry += 24) {
      uint64_t Length, Address;
      std::memcpy(&Length, Entry, 8);
      std::memcpy(&Address, Entry + 8, 8);
      if (Length == 0) {
        Next = static_cast<uint32_t>(Address);
        break;
      }
      if (std::memcmp(host::PhysicalMemory::At(Address), S.Capsule.data() + Offset, Length) != 0) {
        Die("the scattered blocks are not the capsule");
      }
      S.Blocks.push_back({static_cast<uint32_t>(Address), Offset, static_cast<uint32_t>(Length)});
      Offset += static_cast<uint32_t>(Length);
    }
    Array = Next;
  }
  if (Offset != S.Capsule.size()) {
    Die("the descriptor list does not cover the capsule");
  }
  return S;
}

// One emulated boot's platform: the variable holding the list, the signer's
// key as key 0, a flash-update boot.
struct Emulator {
  host::Platform Platform;
  host::EmulatedVariablePpi Variables{Platform};
  host::EmulatedKeyProviderPpi Keys{Platform};
  Emulator(const Scattered &S) {
    Platform.SetBootMode(BOOT_ON_FLASH_UPDATE);
    Variables.SetCapsuleUpdateData(S.List);
    Keys.SetKey(0, S.Modulus);
  }
};

// Why the capsule-volume HOB does not describe an exact copy of Capsule; empty when it does.
std::string HandOffMismatch(host::Platform &P, const std::vector<uint8_t> &Capsule) {
  const auto Hobs = P.Hobs().OfType(EFI_HOB_TYPE_CV);
  if (Hobs.size() != 1) {
    return std::to_string(Hobs.size()) + " capsule-volume HOBs";
  }
  const auto *Hob = reinterpret_cast<const EFI_HOB_UEFI_CAPSULE *>(Hobs[0]);
  if (Hob->Length != Capsule.size()) {
    return "the HOB's length is " + std::to_string(Hob->Length);
  }
  if (std::memcmp(host::PhysicalMemory::At(Hob->BaseAddress), Capsule.data(), Capsule.size()) != 0) {
    return "the hand-off copy differs from the signed capsule";
  }
  return "";
}

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point From, Clock::time_point To) {
  return std::chrono::duration<double>(To - From).count();
}

// Scales a sum of seconds over the iterations to milliseconds per iteration:
// each part's share, reported beside the whole.
double MillisecondsPerIteration(const benchmark::State &State) {
  return 1e3 / static_cast<double>(State.iterations() != 0 ? State.iterations() : 1);
}

void BM_UpdatePath(benchmark::State &State) {
  const uint32_t Pages = static_cast<uint32_t>(State.range(0));
  const Scattered S = Scatter(Pages);
  const size_t CopyBytes = (S.Capsule.size() + host::kPageSize - 1) / host::kPageSize * host::kPageSize;
  std::unique_ptr<Emulator> E;
  double Coalesce = 0, Authenticate = 0, CreateState = 0;
  for (auto _ : State) {
    State.PauseTiming();
    E.reset();
    E = std::make_unique<Emulator>(S);
    std::memset(host::PhysicalMemory::At(host::kPagesBase), 0, CopyBytes);
    S.Restore();
    bench::ColdCaches();
    EFI_PEI_SERVICES **Services = E->Platform.Services();
    VOID *Base = reinterpret_cast<VOID *>(static_cast<uintptr_t>(kRange));
    UINTN Size = kRangeSize;
    State.ResumeTiming();

    // A service is called only when the one before it succeeded; Failed
    // names the first that did not.
    std::string Failed;
    const Clock::time_point T0 = Clock::now();
    const EFI_STATUS Gathered = CapsuleCoalesce(Services, &Base, &Size);
    const Clock::time_point T1 = Clock::now();
    if (Gathered != EFI_SUCCESS) {
      Failed = "CapsuleCoalesce returned " + host::StatusName(Gathered);
    } else {
      const UINT32 Checked = static_cast<const CAPSULE_PRIVATE_DATA *>(Base)->CapsuleSize + 8;
      const EFI_STATUS Authenticated = CapsuleAuthenticate(Services, Base, Checked);
      if (Authenticated != EFI_SUCCESS) {
        Failed = "CapsuleAuthenticate returned " + host::StatusName(Authenticated);
      }
    }
    const Clock::time_point T2 = Clock::now();
    if (Failed.empty()) {
      const EFI_STATUS Created = CapsuleCreateState(Services, Base);
      if (Created != EFI_SUCCESS) {
        Failed = "CapsuleCreateState returned " + host::StatusName(Created);
      }
    }
    const Clock::time_point T3 = Clock::now();

    State.PauseTiming();
    if (Failed.empty()) {
      Failed = HandOffMismatch(E->Platform, S.Capsule);
    }
    if (!Failed.empty()) {
      State.SkipWithError(Failed.c_str());
      State.ResumeTiming();
      break;
    }
    Coalesce += Seconds(T0, T1);
    Authenticate += Seconds(T1, T2);
    CreateState += Seconds(T2, T3);
    State.ResumeTiming();
  }
  E.reset();
  State.counters["coalesce_ms"] = Coalesce * MillisecondsPerIteration(State);
  State.counters["authenticate_ms"] = Authenticate * MillisecondsPerIteration(State);
  State.counters["create_state_ms"] = CreateState * MillisecondsPerIteration(State);
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * static_cast<int64_t>(S.Capsule.size()));
}

void BM_Limit(benchmark::State &State) {
  const uint32_t Pages = static_cast<uint32_t>(State.range(0));
  const std::unique_ptr<host::SigningKey> Key = host::SigningKey::Generate();
  const std::vector<uint8_t> Capsule = SignedCapsule(Pages, *Key);
  const size_t Bytes = Capsule.size();
  const size_t VolumeBytes = Bytes - host::kSignatureTrailerBytes;
  std::vector<uint8_t> Gathered(Bytes, 0), HandedOff(Bytes, 0);
  unsigned char Digest[EVP_MAX_MD_SIZE];
  unsigned int DigestSize = 0;
  double Gather = 0, Hash = 0, HandOff = 0;
  for (auto _ : State) {
    State.PauseTiming();
    bench::ColdCaches();
    State.ResumeTiming();
    const Clock::time_point T0 = Clock::now();
    std::memcpy(Gathered.data(), Capsule.data(), Bytes);
    benchmark::ClobberMemory();
    const Clock::time_point T1 = Clock::now();
    if (EVP_Digest(Gathered.data(), VolumeBytes, Digest, &DigestSize, EVP_sha256(), nullptr) != 1) {
      State.SkipWithError("EVP_Digest failed");
      break;
    }
    benchmark::DoNotOptimize(Digest);
    const Clock::time_point T2 = Clock::now();
    std::memcpy(HandedOff.data(), Gathered.data(), Bytes);
    benchmark::ClobberMemory();
    const Clock::time_point T3 = Clock::now();
    Gather += Seconds(T0, T1);
    Hash += Seconds(T1, T2);
    HandOff += Seconds(T2, T3);
  }
  if (std::memcmp(HandedOff.data(), Capsule.data(), Bytes) != 0) {
    State.SkipWithError("the copies differ from the capsule");
  }
  State.counters["gather_ms"] = Gather * MillisecondsPerIteration(State);
  State.counters["hash_ms"] = Hash * MillisecondsPerIteration(State);
  State.counters["handoff_ms"] = HandOff * MillisecondsPerIteration(State);
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * static_cast<int64_t>(Bytes));
}

void BM_ScatteredGather(benchmark::State &State) {
  const uint32_t Pages = static_cast<uint32_t>(State.range(0));
  const Scattered S = Scatter(Pages);
  std::vector<uint8_t> Gathered(S.Capsule.size(), 0);
  for (auto _ : State) {
    State.PauseTiming();
    bench::ColdCaches();
    State.ResumeTiming();
    for (const Scattered::Block &B : S.Blocks) {
      std::memcpy(Gathered.data() + B.Offset, host::PhysicalMemory::At(B.Address), B.Length);
    }
    benchmark::ClobberMemory();
  }
  if (Gathered != S.Capsule) {
    State.SkipWithError("the gathered pages differ from the capsule");
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * static_cast<int64_t>(S.Capsule.size()));
}

BENCHMARK(BM_UpdatePath)->Name("UpdatePath")->Arg(4096)->Arg(16384)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Limit)->Name("Limit")->Arg(4096)->Arg(16384)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScatteredGather)->Name("ScatteredGather")->Arg(4096)->Arg(16384)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
