// capsule-tool digest --alg sha1|sha256|sha512 FILE: the lowercase hex digest
// of FILE ("-": standard input), computed by the module's HashData on the
// emulated platform.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "crypto/hash/HashData.h"
#include "host/Platform.h"
#include "tools/common/CommandRegistry.h"

namespace {

struct DigestAlgorithm {
  const char *Name;
  HASH_ALGORITHM Id;
  uint32_t DigestSize;
};

constexpr DigestAlgorithm kAlgorithms[] = {
    {"sha1", HASH_ALGORITHM_SHA1, SHA1_DIGEST_SIZE},
    {"sha256", HASH_ALGORITHM_SHA256, SHA256_DIGEST_SIZE},
    {"sha512", HASH_ALGORITHM_SHA512, SHA512_DIGEST_SIZE},
};

// Reads all of Stream; false with errno's reason when a read fails.
bool ReadAll(std::FILE *Stream, std::vector<uint8_t> *Bytes, std::string *Error) {
  uint8_t Chunk[65536];
  size_t Got;
  while ((Got = std::fread(Chunk, 1, sizeof(Chunk), Stream)) != 0) {
    Bytes->insert(Bytes->end(), Chunk, Chunk + Got);
  }
  if (std::ferror(Stream)) {
    *Error = std::strerror(errno);
    return false;
  }
  return true;
}

int Fail(const std::string &Reason) {
  std::cerr << "capsule-tool digest: " << Reason << "\n";
  return 2;
}

int RunDigest(const std::string &AlgorithmName, const std::string &Path) {
  const DigestAlgorithm *Algorithm = nullptr;
  for (const DigestAlgorithm &A : kAlgorithms) {
    if (AlgorithmName == A.Name) {
      Algorithm = &A;
    }
  }
  if (Algorithm == nullptr) {
    return Fail("unknown algorithm '" + AlgorithmName + "' (use sha1, sha256 or sha512)");
  }
  std::vector<uint8_t> Data;
  std::string Error;
  if (Path == "-") {
    if (!ReadAll(stdin, &Data, &Error)) {
      return Fail("cannot read standard input: " + Error);
    }
  } else {
    std::FILE *File = std::fopen(Path.c_str(), "rb");
    if (File == nullptr) {
      return Fail("cannot open '" + Path + "': " + std::strerror(errno));
    }
    const bool Read = ReadAll(File, &Data, &Error);
    std::fclose(File);
    if (!Read) {
      return Fail("cannot read '" + Path + "': " + Error);
    }
  }
  if (Data.size() > UINT32_MAX) {
    return Fail("'" + Path + "' is larger than 4 GiB, more than HashData takes");
  }
  host::Platform Platform;
  UINT8 Digest[SHA512_DIGEST_SIZE];
  const EFI_STATUS Status =
      HashData(Platform.Services(), Algorithm->Id, Data.data(), static_cast<UINT32>(Data.size()), Digest);
  if (Status != EFI_SUCCESS) {
    std::cerr << "capsule-tool digest: HashData failed: " << host::StatusName(Status) << "\n";
    return 1;
  }
  static const char kHex[] = "0123456789abcdef";
  std::string Text;
  for (uint32_t I = 0; I < Algorithm->DigestSize; I++) {
    Text += kHex[Digest[I] >> 4];
    Text += kHex[Digest[I] & 15];
  }
  std::cout << Text << "\n";
  return 0;
}

tools::CommandRegistrar Register([](CLI::App &App) {
  auto *Digest = App.add_subcommand("digest", "Print the digest of a file, computed by the module's HashData");
  auto AlgorithmName = std::make_shared<std::string>();
  auto Path = std::make_shared<std::string>();
  Digest->add_option("--alg", *AlgorithmName, "sha1, sha256 or sha512")->required();
  Digest->add_option("FILE", *Path, "the file to hash; - reads standard input")->required();
  Digest->callback([=] { throw CLI::RuntimeError(RunDigest(*AlgorithmName, *Path)); });
});

}  // namespace
