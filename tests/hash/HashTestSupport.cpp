/*
 * Lets tests drive SHA-1, SHA-256 and SHA-512 through one untyped interface, whichever backend
 * supplies the routines. Algorithms() holds a table whose function pointers cast a void context
 * back to its own type and call through a HashApi. BackendHarness::Bind fills that HashApi from
 * the linked host functions or from a loaded image, so it has to succeed before an entry's Init,
 * Update or Final runs. The host routines' choice of compression hangs on variables outside the
 * harness, which Bind sets and the destructor resets; two harnesses alive at once would therefore
 * disturb each other.
 */
#include "HashTestSupport.h"

#include <cstring>
#include <random>
#include <stdexcept>

#include "crypto/hash/ShaExtensions.h"

namespace hashtest {

const char *BackendName(Backend B) {
  switch (B) {
    case Backend::Portable:
      return "Portable";
    case Backend::Ssse3:
      return "Ssse3";
    case Backend::ShaExtensions:
      return "ShaExtensions";
    case Backend::Image:
      return "Image";
    case Backend::ImageSsse3:
      return "ImageSsse3";
  }
  return "?";
}

bool BackendCovers(Backend B, const std::string &Algorithm) {
  switch (B) {
    case Backend::Ssse3:
    case Backend::ImageSsse3:
      return Algorithm == "sha256";
    case Backend::ShaExtensions:
      // Excludes by name: a further algorithm would count as covered here, while the SSSE3 cases
      // above accept sha256 alone.
      return Algorithm != "sha512";
    default:
      return true;
  }
}

namespace {

// Init, Update and Final of one context type, reached through members of HashApi.
template <typename CONTEXT, auto InitMember, auto UpdateMember, auto FinalMember>
Algorithm Bound(const char *Name, HASH_ALGORITHM Id, uint32_t DigestSize, uint32_t LengthFieldSize,
                const EVP_MD *(*Md)()) {
  // The members of HashApi are template arguments, so the lambdas capture nothing and convert to
  // the plain function pointers that Algorithm stores. Taking the block size from
  // sizeof(CONTEXT::Buffer) keeps it in step with the record.
  return Algorithm{Name,
                   Id,
                   DigestSize,
                   sizeof(CONTEXT::Buffer),
                   LengthFieldSize,
                   sizeof(CONTEXT),
                   Md,
                   [](const HashApi &Api, void *Context) { return (Api.*InitMember)(static_cast<CONTEXT *>(Context)); },
                   [](const HashApi &Api, void *Context, const void *Data, uint32_t Length) {
                     return (Api.*UpdateMember)(static_cast<CONTEXT *>(Context), Data, Length);
                   },
                   [](const HashApi &Api, void *Context, UINT8 **Digest) {
                     return (Api.*FinalMember)(static_cast<CONTEXT *>(Context), Digest);
                   }};
}

// State and Buffer come back as pointers, not copies, so they are good only while the context's
// storage lives; the other three fields are values from the time of the call.
template <typename CONTEXT>
CommonFields Fields(const void *Context) {
  const CONTEXT *C = static_cast<const CONTEXT *>(Context);
  return {C->Status, C->MessageLength, reinterpret_cast<const uint8_t *>(C->State), C->Buffer, C->BufferUsed};
}

// Buffered must be no longer than the record's Buffer. MessageLength is taken as given and not
// derived from Buffered, so a context can be put at a large length without hashing that much;
// Status and State stay as they were.
template <typename CONTEXT>
void SetFields(void *Context, uint64_t MessageLength, const std::vector<uint8_t> &Buffered) {
  CONTEXT *C = static_cast<CONTEXT *>(Context);
  C->MessageLength = MessageLength;
  std::memcpy(C->Buffer, Buffered.data(), Buffered.size());
  C->BufferUsed = static_cast<UINT32>(Buffered.size());
}

}  // namespace

const std::vector<Algorithm> &Algorithms() {
  // Built once on the first call and kept until the program ends, so the references AlgorithmNamed
  // hands out stay valid. SHA-512 pads with a 16-byte length field, the other two with 8 bytes.
  static const std::vector<Algorithm> List = {
      Bound<SHA1_CONTEXT, &HashApi::InitSha1, &HashApi::UpdateSha1, &HashApi::FinalSha1>("sha1", HASH_ALGORITHM_SHA1,
                                                                                         SHA1_DIGEST_SIZE, 8, EVP_sha1),
      Bound<SHA256_CONTEXT, &HashApi::InitSha256, &HashApi::UpdateSha256, &HashApi::FinalSha256>(
          "sha256", HASH_ALGORITHM_SHA256, SHA256_DIGEST_SIZE, 8, EVP_sha256),
      Bound<SHA512_CONTEXT, &HashApi::InitSha512, &HashApi::UpdateSha512, &HashApi::FinalSha512>(
          "sha512", HASH_ALGORITHM_SHA512, SHA512_DIGEST_SIZE, 16, EVP_sha512),
  };
  return List;
}

const Algorithm &AlgorithmNamed(const std::string &Name) {
  for (const Algorithm &A : Algorithms()) {
    if (Name == A.Name) {
      return A;
    }
  }
  throw std::invalid_argument("no algorithm " + Name);
}

// Context must belong to A, as the cast cannot check it; an Id other than the first two is read as
// SHA-512.
CommonFields FieldsOf(const Algorithm &A, const void *Context) {
  switch (A.Id) {
    case HASH_ALGORITHM_SHA1:
      return Fields<SHA1_CONTEXT>(Context);
    case HASH_ALGORITHM_SHA256:
      return Fields<SHA256_CONTEXT>(Context);
    default:
      return Fields<SHA512_CONTEXT>(Context);
  }
}

// Needs no Algorithm because it writes at offset 0, which relies on Status being the first field
// of each context type.
void SetStatus(void *Context, EFI_STATUS Status) { *static_cast<EFI_STATUS *>(Context) = Status; }

void SetLengthAndBuffer(const Algorithm &A, void *Context, uint64_t MessageLength,
                        const std::vector<uint8_t> &Buffered) {
  switch (A.Id) {
    case HASH_ALGORITHM_SHA1:
      return SetFields<SHA1_CONTEXT>(Context, MessageLength, Buffered);
    case HASH_ALGORITHM_SHA256:
      return SetFields<SHA256_CONTEXT>(Context, MessageLength, Buffered);
    default:
      return SetFields<SHA512_CONTEXT>(Context, MessageLength, Buffered);
  }
}

std::vector<uint8_t> OpenSslDigest(const Algorithm &A, const std::vector<uint8_t> &Message) {
  std::vector<uint8_t> Digest(EVP_MAX_MD_SIZE);
  unsigned int Size = 0;
  if (EVP_Digest(Message.data(), Message.size(), Digest.data(), &Size, A.Md(), nullptr) != 1) {
    throw std::runtime_error("EVP_Digest failed");
  }
  // The buffer starts at OpenSSL's largest digest size and shrinks to what was written, 32 bytes
  // for sha256.
  Digest.resize(Size);
  return Digest;
}

// Takes two digits at a time: "0aff" gives 0x0A, 0xFF. An odd last digit is left out, and the
// bound is written I + 1 so that an empty string does not wrap below zero.
std::vector<uint8_t> FromHex(const std::string &Hex) {
  std::vector<uint8_t> Bytes;
  for (size_t I = 0; I + 1 < Hex.size(); I += 2) {
    Bytes.push_back(static_cast<uint8_t>(std::stoul(Hex.substr(I, 2), nullptr, 16)));
  }
  return Bytes;
}

std::vector<uint8_t> RandomBytes(uint32_t Seed, size_t Length) {
  // The standard fixes mt19937's output, so a seed gives the same bytes on every platform, and a
  // shorter result is a prefix of a longer one.
  std::mt19937 Generator(Seed);
  std::vector<uint8_t> Bytes(Length);
  for (uint8_t &Byte : Bytes) {
    Byte = static_cast<uint8_t>(Generator());
  }
  return Bytes;
}

bool BackendHarness::Bind(Backend B, std::string *Reason) {
  // Both flags are assigned for every backend, ahead of the early returns, so nothing lingers in
  // them from an earlier Bind.
  HashForcePortable = B == Backend::Portable || B == Backend::Ssse3 || B == Backend::ImageSsse3;
  HashForcePlain = B == Backend::Portable;
  if (B == Backend::ShaExtensions && !HashCpuHasShaExtensions()) {
    *Reason = "this processor has no SHA extensions";
    return false;
  }
  if ((B == Backend::Ssse3 || B == Backend::ImageSsse3) && !HashCpuHasSsse3()) {
    *Reason = "this processor has no SSSE3";
    return false;
  }
  if (B != Backend::Image && B != Backend::ImageSsse3) {
    Api = {HashData,     Sha1Init,    Sha1Update, Sha1Final,    Sha256Init,
           Sha256Update, Sha256Final, Sha512Init, Sha512Update, Sha512Final};
    return true;
  }
  // Image is declared after Platform and so is destroyed before it.
  Image = host::ModuleImage::Load(Platform, host::DefaultImagePath(), Reason);
  if (Image == nullptr) {
    return false;
  }
  if (B == Backend::ImageSsse3) {
    // Only the block function comes from the image; everything around it is the host's.
    Sha256BlocksInstead = Image->Function<decltype(Sha256BlocksSsse3)>("Sha256BlocksSsse3");
    if (Sha256BlocksInstead == nullptr) {
      *Reason = "the image does not export Sha256BlocksSsse3";
      return false;
    }
    Api = {HashData,     Sha1Init,    Sha1Update, Sha1Final,    Sha256Init,
           Sha256Update, Sha256Final, Sha512Init, Sha512Update, Sha512Final};
    return true;
  }
  Api.Hash = Image->Function<decltype(HashData)>("HashData");
  Api.InitSha1 = Image->Function<decltype(Sha1Init)>("Sha1Init");
  Api.UpdateSha1 = Image->Function<decltype(Sha1Update)>("Sha1Update");
  Api.FinalSha1 = Image->Function<decltype(Sha1Final)>("Sha1Final");
  Api.InitSha256 = Image->Function<decltype(Sha256Init)>("Sha256Init");
  Api.UpdateSha256 = Image->Function<decltype(Sha256Update)>("Sha256Update");
  Api.FinalSha256 = Image->Function<decltype(Sha256Final)>("Sha256Final");
  Api.InitSha512 = Image->Function<decltype(Sha512Init)>("Sha512Init");
  Api.UpdateSha512 = Image->Function<decltype(Sha512Update)>("Sha512Update");
  Api.FinalSha512 = Image->Function<decltype(Sha512Final)>("Sha512Final");
  // One missing export clears the whole table, so no test runs on a half-bound Api.
  for (const void *F :
       {(const void *)Api.Hash, (const void *)Api.InitSha1, (const void *)Api.UpdateSha1, (const void *)Api.FinalSha1,
        (const void *)Api.InitSha256, (const void *)Api.UpdateSha256, (const void *)Api.FinalSha256,
        (const void *)Api.InitSha512, (const void *)Api.UpdateSha512, (const void *)Api.FinalSha512}) {
    if (F == nullptr) {
      *Reason = "the image does not export every hash routine";
      Api = {};
      return false;
    }
  }
  return true;
}

// The body runs before the members are destroyed, so the hook is cleared while the image it may
// point into still exists.
BackendHarness::~BackendHarness() {
  HashForcePortable = 0;
  HashForcePlain = 0;
  Sha256BlocksInstead = nullptr;
}

}  // namespace hashtest
