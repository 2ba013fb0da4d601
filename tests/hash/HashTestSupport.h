// The hash routines under test, from one of five places: the host library
// with the plain portable compressions forced, the host library kept off the
// SHA extensions (SHA-256's SSSE3 compression), the host library choosing by
// CPUID (the SHA-extension compressions on processors that have them), the
// real image loaded in the emulator (which always chooses by CPUID), and the
// host library's buffering around the image's own SSSE3 compression (which the
// image takes only on processors without the SHA extensions).
#pragma once

#include <openssl/evp.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "crypto/hash/HashData.h"
#include "crypto/hash/Sha1.h"
#include "crypto/hash/Sha256.h"
#include "crypto/hash/Sha512.h"
#include "host/ModuleImage.h"
#include "host/Platform.h"

namespace hashtest {

enum class Backend { Portable, Ssse3, ShaExtensions, Image, ImageSsse3 };
const char *BackendName(Backend B);
// Whether the backend has a compression of its own for the algorithm (the
// others would repeat the portable one).
bool BackendCovers(Backend B, const std::string &Algorithm);
inline void PrintTo(Backend B, std::ostream *Out) { *Out << BackendName(B); }

struct HashApi {
  decltype(&HashData) Hash;
  decltype(&Sha1Init) InitSha1;
  decltype(&Sha1Update) UpdateSha1;
  decltype(&Sha1Final) FinalSha1;
  decltype(&Sha256Init) InitSha256;
  decltype(&Sha256Update) UpdateSha256;
  decltype(&Sha256Final) FinalSha256;
  decltype(&Sha512Init) InitSha512;
  decltype(&Sha512Update) UpdateSha512;
  decltype(&Sha512Final) FinalSha512;
};

// One algorithm, driven through any backend on a context of its own type held
// in untyped storage.
struct Algorithm {
  const char *Name;
  HASH_ALGORITHM Id;
  uint32_t DigestSize;
  uint32_t BlockSize;
  uint32_t LengthFieldSize;
  size_t ContextSize;
  const EVP_MD *(*Md)();
  EFI_STATUS (*Init)(const HashApi &Api, void *Context);
  EFI_STATUS (*Update)(const HashApi &Api, void *Context, const void *Data, uint32_t Length);
  EFI_STATUS (*Final)(const HashApi &Api, void *Context, UINT8 **Digest);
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

// A Platform, and the routines of one backend bound on top of it.
class BackendHarness {
 public:
  // On failure (image not loadable, or no SHA extensions or SSSE3) Api is left
  // null and *Reason says why.
  bool Bind(Backend B, std::string *Reason);
  ~BackendHarness();
  host::Platform Platform;
  HashApi Api{};

 private:
  std::unique_ptr<host::ModuleImage> Image;
};

}  // namespace hashtest
