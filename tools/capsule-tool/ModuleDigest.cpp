/*
 * Feeds data chunk by chunk to one of the module's three hashes. DigestStream and Sha256Of each
 * wrap their source in a Next callable, DigestWith picks the hash by algorithm, and DigestChunks
 * drives Init, Update and Final over what Next hands out.
 */
#include "tools/capsule-tool/ModuleDigest.h"

#include "crypto/hash/Sha1.h"
#include "crypto/hash/Sha256.h"
#include "crypto/hash/Sha512.h"

namespace tools {

namespace {

// Takes in Next's chunks until it yields none, then finalises. A fresh
// context accepts any amount of data: the steps cannot fail.
template <typename CONTEXT, EFI_STATUS (*Init)(CONTEXT *), EFI_STATUS (*Update)(CONTEXT *, const VOID *, UINT32),
          EFI_STATUS (*Final)(CONTEXT *, UINT8 **), UINT32 DigestSize, typename NEXT>
std::vector<uint8_t> DigestChunks(NEXT Next) {
  CONTEXT Context;
  (void)Init(&Context);
  const uint8_t *Chunk = nullptr;
  uint32_t Length = 0;
  while (Next(&Chunk, &Length)) {
    (void)Update(&Context, Chunk, Length);
  }
  UINT8 *Digest = nullptr;
  (void)Final(&Context, &Digest);
  // Copies the bytes out while Context is still alive, so the result does not depend on where
  // Final's pointer leads.
  return std::vector<uint8_t>(Digest, Digest + DigestSize);
}

// For an algorithm outside the three, Next is not called and Digest stays as it was.
template <typename NEXT>
bool DigestWith(HASH_ALGORITHM Algorithm, NEXT Next, std::vector<uint8_t> *Digest) {
  switch (Algorithm) {
    case HASH_ALGORITHM_SHA1:
      *Digest = DigestChunks<SHA1_CONTEXT, Sha1Init, Sha1Update, Sha1Final, SHA1_DIGEST_SIZE>(Next);
      return true;
    case HASH_ALGORITHM_SHA256:
      *Digest = DigestChunks<SHA256_CONTEXT, Sha256Init, Sha256Update, Sha256Final, SHA256_DIGEST_SIZE>(Next);
      return true;
    case HASH_ALGORITHM_SHA512:
      *Digest = DigestChunks<SHA512_CONTEXT, Sha512Init, Sha512Update, Sha512Final, SHA512_DIGEST_SIZE>(Next);
      return true;
    default:
      return false;
  }
}

}  // namespace

bool DigestStream(HASH_ALGORITHM Algorithm, InputStream &In, std::vector<uint8_t> *Digest, std::string *Error) {
  std::vector<uint8_t> Buffer(65536);
  Error->clear();
  // A read of 0 bytes stops the loop, whatever the cause; Error, cleared above, then tells a
  // failed read from the end of the data.
  auto Next = [&](const uint8_t **Chunk, uint32_t *Length) {
    const size_t Got = In.Read(Buffer.data(), Buffer.size(), Error);
    *Chunk = Buffer.data();
    *Length = static_cast<uint32_t>(Got);
    return Got != 0;
  };
  if (!DigestWith(Algorithm, Next, Digest)) {
    *Error = "unknown algorithm";
    return false;
  }
  // Digest has been assigned even when Error is set, so it counts only if this returns true.
  return Error->empty();
}

std::vector<uint8_t> Sha256Of(const uint8_t *Data, size_t Length) {
  size_t Done = 0;
  auto Next = [&](const uint8_t **Chunk, uint32_t *Taken) {
    // Update takes a 32-bit length, so a chunk is capped at 1 GiB: 2.5 GiB goes in as 1, 1 and 0.5
    // GiB. With Length 0 the first call already returns false.
    const size_t Rest = Length - Done;
    *Chunk = Data + Done;
    *Taken = static_cast<uint32_t>(Rest < (1u << 30) ? Rest : (1u << 30));
    Done += *Taken;
    return *Taken != 0;
  };
  std::vector<uint8_t> Digest;
  DigestWith(HASH_ALGORITHM_SHA256, Next, &Digest);
  return Digest;
}

}  // namespace tools
