// HashData against OpenSSL's EVP digests in the same process, in bytes per
// second. HashDataPortable keeps the hashes off the SHA extensions, on the
// path of processors without them (SHA-256's SSSE3 compression where CPUID
// offers SSSE3); HashDataPlain forces the plain compressions of processors
// without SSSE3 either. OpenSSL decides on its own SHA-extension code when it
// loads: run once as is, and once with OPENSSL_ia32cap=":~0x20000000" to
// compare HashDataPortable with OpenSSL's code for processors without the
// extensions.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "crypto/hash/HashData.h"
#include "crypto/hash/ShaExtensions.h"
#include "host/platform/Platform.h"

namespace {

struct BenchAlgorithm {
  const char *Name;
  HASH_ALGORITHM Id;
  const EVP_MD *(*Md)();
};

constexpr BenchAlgorithm kAlgorithms[] = {
    {"sha1", HASH_ALGORITHM_SHA1, EVP_sha1},
    {"sha256", HASH_ALGORITHM_SHA256, EVP_sha256},
    {"sha512", HASH_ALGORITHM_SHA512, EVP_sha512},
};

constexpr int64_t kSizes[] = {65536, 16777216};

const std::vector<uint8_t> &Message(size_t Size) {
  static std::vector<uint8_t> Bytes;
  if (Bytes.size() < Size) {
    Bytes.resize(Size);
    for (size_t I = 0; I < Size; I++) {
      Bytes[I] = static_cast<uint8_t>(I * 131 + (I >> 9));
    }
  }
  return Bytes;
}

enum class Path { ByCpuid, WithoutShaExtensions, Plain };

void RunHashData(benchmark::State &State, HASH_ALGORITHM Id, Path Taken) {
  // Each call takes a context from the pool and never gives it back: a fresh
  // platform per run keeps the pool from running dry.
  host::Platform Platform;
  HashForcePortable = Taken != Path::ByCpuid;
  HashForcePlain = Taken == Path::Plain;
  const size_t Size = static_cast<size_t>(State.range(0));
  const uint8_t *Data = Message(Size).data();
  UINT8 Digest[64];
  for (auto _ : State) {
    if (HashData(Platform.Services(), Id, Data, static_cast<UINT32>(Size), Digest) != EFI_SUCCESS) {
      State.SkipWithError("HashData failed");
      break;
    }
    benchmark::DoNotOptimize(Digest);
  }
  HashForcePortable = 0;
  HashForcePlain = 0;
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * State.range(0));
}

void RunOpenSsl(benchmark::State &State, const EVP_MD *(*Md)()) {
  const size_t Size = static_cast<size_t>(State.range(0));
  const uint8_t *Data = Message(Size).data();
  unsigned char Digest[EVP_MAX_MD_SIZE];
  unsigned int DigestSize = 0;
  for (auto _ : State) {
    if (EVP_Digest(Data, Size, Digest, &DigestSize, Md(), nullptr) != 1) {
      State.SkipWithError("EVP_Digest failed");
      break;
    }
    benchmark::DoNotOptimize(Digest);
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * State.range(0));
}

}  // namespace

int main(int argc, char **argv) {
  for (const BenchAlgorithm &A : kAlgorithms) {
    const std::string Name = A.Name;
    for (auto *Registered :
         {benchmark::RegisterBenchmark(("HashData/" + Name).c_str(), RunHashData, A.Id, Path::ByCpuid),
          benchmark::RegisterBenchmark(("HashDataPortable/" + Name).c_str(), RunHashData, A.Id,
                                       Path::WithoutShaExtensions),
          benchmark::RegisterBenchmark(("HashDataPlain/" + Name).c_str(), RunHashData, A.Id, Path::Plain),
          benchmark::RegisterBenchmark(("OpenSSL/" + Name).c_str(), RunOpenSsl, A.Md)}) {
      for (int64_t Size : kSizes) {
        Registered->Arg(Size);
      }
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
