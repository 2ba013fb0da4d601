// What the hash tests share: the variants the hash routines run as, each
// algorithm driven on a context in untyped storage, and OpenSSL as the oracle.
#pragma once

#include <openssl/evp.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "common/ModuleBinding.h"
#include "crypto/hash/HashData.h"
#include "crypto/hash/Sha1.h"
#include "crypto/hash/Sha256.h"
#include "crypto/hash/Sha512.h"
#include "host/platform/ModuleImage.h"

namespace hash_test {

// Where the routines under test come from: the host library with the plain
// portable compressions forced; the host library kept off the SHA extensions
// (SHA-256's SSSE3 compression); the host library choosing by CPUID (the
// SHA-extension compressions on processors that have them); the real image
// loaded in the emulator (which always chooses by CPUID); and the host
// library's buffering around the image's own SSSE3 compression (which the
// image takes only on processors without the SHA extensions).
enum class Variant { Portable, Ssse3, ShaExtensions, Image, ImageSsse3 };
const char *VariantName(Variant V);
// Whether the variant has a compression of its own for the algorithm (the
// others would repeat the portable one).
bool VariantCovers(Variant V, const std::string &Algorithm);
inline void PrintTo(Variant V, std::ostream *Out) { *Out << VariantName(V); }

// One algorithm, driven through the bound module on a context of its own type
// held in untyped storage.
struct Algorithm {
  const char *Name;
  HASH_ALGORITHM Id;
  uint32_t DigestSize;
  uint32_t BlockSize;
  uint32_t LengthFieldSize;
  size_t ContextSize;
  const EVP_MD *(*Md)();
  EFI_STATUS (*Init)(void *Context);
  EFI_STATUS (*Update)(void *Context, const void *Data, uint32_t Length);
  EFI_STATUS (*Final)(void *Context, UINT8 **Digest);
};
const std::vector<Algorithm> &Algorithms();
const Algorithm &AlgorithmNamed(const std::string &Name);

// The fields every context record shares, read from untyped storage.
struct CommonFields {
  EFI_STATUS Status;
  uint64_t MessageLength;
  const uint8_t *State;
  const uint8_t *Buffer;
  uint32_t BufferUsed;
};
CommonFields FieldsOf(const Algorithm &A, const void *Context);
void SetStatus(void *Context, EFI_STATUS Status);
void SetLengthAndBuffer(const Algorithm &A, void *Context, uint64_t MessageLength,
                        const std::vector<uint8_t> &Buffered);

// A context's storage, 8-byte aligned as the records need.
struct ContextStorage {
  explicit ContextStorage(const Algorithm &A) : Words((A.ContextSize + 7) / 8, 0) {}
  void *Get() { return Words.data(); }
  std::vector<uint64_t> Words;
};

// The digest of Message by OpenSSL.
std::vector<uint8_t> OpenSslDigest(const Algorithm &A, const std::vector<uint8_t> &Message);
std::vector<uint8_t> FromHex(const std::string &Hex);
std::vector<uint8_t> RandomBytes(uint32_t Seed, size_t Length);

// A Platform, and the module of one variant bound on top of it.
class VariantHarness {
 public:
  // False with the reason in *Reason when the image cannot be loaded or the
  // processor lacks what the variant needs (SHA extensions, SSSE3).
  bool Bind(Variant V, std::string *Reason);
  ~VariantHarness();
  host::Platform Platform;

 private:
  test_common::ModuleBinding Binding_;
  std::unique_ptr<host::ModuleImage> CompressionImage_;  // ImageSsse3's compression
};

}  // namespace hash_test
