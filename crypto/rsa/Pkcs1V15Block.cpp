#include "crypto/rsa/Pkcs1V15Block.h"

#include "crypto/bignum/BigNumWords.h"
#include "support/Memory.h"

namespace {

// The DER encodings of DigestInfo up to the digest, as RFC 8017 (9.2, note 1)
// lists them.
constexpr UINT8 SHA1_PREFIX[] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E,
                                 0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14};
constexpr UINT8 SHA256_PREFIX[] = {0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                   0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
constexpr UINT8 SHA512_PREFIX[] = {0x30, 0x51, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                   0x65, 0x03, 0x04, 0x02, 0x03, 0x05, 0x00, 0x04, 0x40};
static_assert(sizeof(SHA1_PREFIX) == 15 && sizeof(SHA256_PREFIX) == 19 && sizeof(SHA512_PREFIX) == 19);
// Each prefix ends with the OCTET STRING header of the digest: tag 0x04, length.
static_assert(SHA1_PREFIX[14] == SHA1_DIGEST_SIZE && SHA256_PREFIX[18] == SHA256_DIGEST_SIZE &&
              SHA512_PREFIX[18] == SHA512_DIGEST_SIZE);

struct DIGEST_INFO {
  const UINT8 *Prefix;
  UINT32 PrefixLength;
  UINT32 DigestLength;
};

constexpr DIGEST_INFO DIGEST_INFOS[] = {
    {SHA1_PREFIX, sizeof(SHA1_PREFIX), SHA1_DIGEST_SIZE},
    {SHA256_PREFIX, sizeof(SHA256_PREFIX), SHA256_DIGEST_SIZE},
    {SHA512_PREFIX, sizeof(SHA512_PREFIX), SHA512_DIGEST_SIZE},
};

// 0x00, 0x01, at least eight 0xFF and the 0x00 separator surround T.
constexpr UINT32 MINIMUM_PADDING = 8;
constexpr UINT32 FRAMING = 3 + MINIMUM_PADDING;
static_assert(FRAMING == 11);

}  // namespace

extern "C" {

EFI_STATUS BigNumToBytes(const UINT32 *Words, UINT32 WordCount, UINT8 *Bytes, UINT32 ByteCount) {
  const UINT32 SourceBytes = 4 * WordCount;
  // Source byte I (least significant first) goes to position ByteCount - 1 - I.
  auto SourceByte = [Words](UINT32 I) { return static_cast<UINT8>(Words[I / 4] >> (8 * (I % 4))); };
  UINT32 I = 0;
  for (; I < SourceBytes && I < ByteCount; I++) {
    Bytes[ByteCount - 1 - I] = SourceByte(I);
  }
  for (UINT32 J = I; J < SourceBytes; J++) {
    if (SourceByte(J) != 0) {
      return EFI_BUFFER_TOO_SMALL;
    }
  }
  ZeroBytes(Bytes, ByteCount - I);
  return EFI_SUCCESS;
}

EFI_STATUS Pkcs1V15CheckBlock(const UINT8 *Block, UINT32 BlockLength, const UINT8 *Digest, HASH_ALGORITHM Algorithm) {
  if (Algorithm < HASH_ALGORITHM_SHA1 || Algorithm > HASH_ALGORITHM_SHA512) {
    return EFI_UNSUPPORTED;
  }
  const DIGEST_INFO &Info = DIGEST_INFOS[Algorithm - HASH_ALGORITHM_SHA1];
  const UINT32 T = Info.PrefixLength + Info.DigestLength;
  if (T + FRAMING > BlockLength) {
    return EFI_INVALID_PARAMETER;
  }
  // BlockLength >= T + 11 from here on: indexes 0 to 10 lie inside the block.
  if (Block[0] != 0x00 || Block[1] != 0x01) {
    return EFI_SECURITY_VIOLATION;
  }
  UINT32 Q = 2;
  while (Q < BlockLength && Block[Q] == 0xFF) {
    Q++;
  }
  if (Q < 2 + MINIMUM_PADDING) {
    return EFI_SECURITY_VIOLATION;
  }
  if (Q >= BlockLength || Block[Q] != 0x00) {
    return EFI_SECURITY_VIOLATION;  // no separator, or a run of 0xFF to the end
  }
  if (BlockLength - (Q + 1) != T) {
    return EFI_SECURITY_VIOLATION;
  }
  const UINT8 *Encoded = Block + Q + 1;
  if (CompareBytes(Encoded, Info.Prefix, Info.PrefixLength) != 0) {
    return EFI_SECURITY_VIOLATION;
  }
  if (CompareBytes(Encoded + Info.PrefixLength, Digest, Info.DigestLength) != 0) {
    return EFI_SECURITY_VIOLATION;
  }
  return EFI_SUCCESS;
}

}  // extern "C"
