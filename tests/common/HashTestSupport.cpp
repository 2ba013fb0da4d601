/*
 * Runs the hash routines under test in one of several variants and supplies what their results are
 * checked against. A harness binds a module and sets the library's global switches, and the table
 * of algorithm records then drives Init, Update and Final on untyped storage. Those entries look
 * their routine up in the bound module at each call, so a successful Bind must come before them.
 * The field helpers turn a record's Id back into a context type to read or plant state in the
 * middle of a message.
 */
#include "HashTestSupport.h"

#include <cstring>
#include <random>
#include <stdexcept>

#include "crypto/hash/ShaExtensions.h"

namespace hash_test {

const char *VariantName(Variant V) {
  switch (V) {
    case Variant::Portable:
      return "Portable";
    case Variant::Ssse3:
      return "Ssse3";
    case Variant::ShaExtensions:
      return "ShaExtensions";
    case Variant::Image:
      return "Image";
    case Variant::ImageSsse3:
      return "ImageSsse3";
  }
  return "?";
}

bool VariantCovers(Variant V, const std::string &Algorithm) {
  switch (V) {
    case Variant::Ssse3:
    case Variant::ImageSsse3:
      return Algorithm == "sha256";
    case Variant::ShaExtensions:
      return Algorithm != "sha512";
    default:
      return true;
  }
}

namespace {

// The record of an algorithm whose routines, taken from the bound module, are
// Prefix##Init, Prefix##Update and Prefix##Final on a CONTEXT.
#define HASH_RECORD(Name, Id, DigestSize, LengthFieldSize, Md, Prefix, CONTEXT)                      \
  Algorithm {                                                                                        \
    Name, Id, DigestSize, sizeof(CONTEXT::Buffer), LengthFieldSize, sizeof(CONTEXT), Md,             \
        [](void *Context) { return MODULE_ROUTINE(Prefix##Init)(static_cast<CONTEXT *>(Context)); }, \
        [](void *Context, const void *Data, uint32_t Length) {                                       \
          return MODULE_ROUTINE(Prefix##Update)(static_cast<CONTEXT *>(Context), Data, Length);      \
        },                                                                                           \
        [](void *Context, UINT8 **Digest) {                                                          \
          return MODULE_ROUTINE(Prefix##Final)(static_cast<CONTEXT *>(Context), Digest);             \
        }                                                                                            \
  }

// State and Buffer come back as pointers, not copies, so they show later changes to the context
// and must not outlive its storage.
template <typename CONTEXT>
CommonFields Fields(const void *Context) {
  const CONTEXT *C = static_cast<const CONTEXT *>(Context);
  return {C->Status, C->MessageLength, reinterpret_cast<const uint8_t *>(C->State), C->Buffer, C->BufferUsed};
}

// Leaves Status and State as they are. Buffered must fit the context's Buffer, as its size is not
// checked here.
template <typename CONTEXT>
void SetFields(void *Context, uint64_t MessageLength, const std::vector<uint8_t> &Buffered) {
  CONTEXT *C = static_cast<CONTEXT *>(Context);
  C->MessageLength = MessageLength;
  std::memcpy(C->Buffer, Buffered.data(), Buffered.size());
  C->BufferUsed = static_cast<UINT32>(Buffered.size());
}

}  // namespace

// Built on the first call and kept until the program ends, so references to its records stay
// valid.
const std::vector<Algorithm> &Algorithms() {
  static const std::vector<Algorithm> List = {
      HASH_RECORD("sha1", HASH_ALGORITHM_SHA1, SHA1_DIGEST_SIZE, 8, EVP_sha1, Sha1, SHA1_CONTEXT),
      HASH_RECORD("sha256", HASH_ALGORITHM_SHA256, SHA256_DIGEST_SIZE, 8, EVP_sha256, Sha256, SHA256_CONTEXT),
      HASH_RECORD("sha512", HASH_ALGORITHM_SHA512, SHA512_DIGEST_SIZE, 16, EVP_sha512, Sha512, SHA512_CONTEXT),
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

CommonFields FieldsOf(const Algorithm &A, const void *Context) {
  switch (A.Id) {
    case HASH_ALGORITHM_SHA1:
      return Fields<SHA1_CONTEXT>(Context);
    case HASH_ALGORITHM_SHA256:
      return Fields<SHA256_CONTEXT>(Context);
    // SHA-512 is reached by default, so a further algorithm needs a case of its own here and in
    // SetLengthAndBuffer.
    default:
      return Fields<SHA512_CONTEXT>(Context);
  }
}

// Relies on Status being the first member of every context type.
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
  Digest.resize(Size);
  return Digest;
}

// Takes digits in pairs: "0aff" gives 0A FF, and an odd last digit is dropped, so "abc" gives only
// AB.
std::vector<uint8_t> FromHex(const std::string &Hex) {
  std::vector<uint8_t> Bytes;
  for (size_t I = 0; I + 1 < Hex.size(); I += 2) {
    Bytes.push_back(static_cast<uint8_t>(std::stoul(Hex.substr(I, 2), nullptr, 16)));
  }
  return Bytes;
}

// The same seed gives the same bytes on every run, and a shorter result is a prefix of a longer
// one.
std::vector<uint8_t> RandomBytes(uint32_t Seed, size_t Length) {
  std::mt19937 Generator(Seed);
  std::vector<uint8_t> Bytes(Length);
  for (uint8_t &Byte : Bytes) {
    Byte = static_cast<uint8_t>(Generator());
  }
  return Bytes;
}

bool VariantHarness::Bind(Variant V, std::string *Reason) {
  // Portable sets both switches, while the two SSSE3 variants set only the first, which keeps them
  // off the SHA extensions but leaves SSSE3 open.
  HashForcePortable = V == Variant::Portable || V == Variant::Ssse3 || V == Variant::ImageSsse3;
  HashForcePlain = V == Variant::Portable;
  if (V == Variant::ShaExtensions && !HashCpuHasShaExtensions()) {
    *Reason = "this processor has no SHA extensions";
    return false;
  }
  if ((V == Variant::Ssse3 || V == Variant::ImageSsse3) && !HashCpuHasSsse3()) {
    *Reason = "this processor has no SSSE3";
    return false;
  }
  if (V != Variant::ImageSsse3) {
    return Binding_.Bind(V == Variant::Image ? test_common::Module::Image : test_common::Module::HostLibrary, Platform,
                         Reason);
  }
  // The host library's buffering around the image's own SSSE3 compression.
  CompressionImage_ = host::ModuleImage::Load(Platform, host::DefaultImagePath(), Reason);
  if (CompressionImage_ == nullptr) {
    return false;
  }
  // The pointer leads into the loaded image, so CompressionImage_ has to stay alive for as long as
  // it is set.
  Sha256BlocksInstead = CompressionImage_->Function<decltype(Sha256BlocksSsse3)>("Sha256BlocksSsse3");
  if (Sha256BlocksInstead == nullptr) {
    *Reason = "the image does not export Sha256BlocksSsse3";
    return false;
  }
  return Binding_.Bind(test_common::Module::HostLibrary, Platform, Reason);
}

// The switches are globals that outlive the harness, so they are reset for the next test. This
// body runs before the members are destroyed, so the pointer is cleared before its image goes
// away.
VariantHarness::~VariantHarness() {
  HashForcePortable = 0;
  HashForcePlain = 0;
  Sha256BlocksInstead = nullptr;
}

}  // namespace hash_test
