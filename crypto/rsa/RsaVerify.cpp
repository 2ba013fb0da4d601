#include "crypto/bignum/BigNumModExp.h"
#include "crypto/bignum/BigNumWords.h"
#include "crypto/rsa/Pkcs1V15Block.h"
#include "crypto/rsa/Rsa.h"
#include "support/Memory.h"
#include "support/Pool.h"

namespace {

// The identifier after SHA-512, reserved in the verifier's interface for a
// hash with a 16-byte digest that this module does not compute. Its length is
// still checked, so that a wrong length gets EFI_INVALID_PARAMETER as for the
// three hashes; with the right one the block check refuses it with
// EFI_UNSUPPORTED, as it keeps no DigestInfo prefix for it.
constexpr HASH_ALGORITHM HASH_ALGORITHM_16_BYTE_DIGEST = 4;

// The digest length that each Algorithm requires; any other Algorithm is
// left to the block check, which refuses it.
bool DigestLengthFits(HASH_ALGORITHM Algorithm, UINT32 DigestLength) {
  switch (Algorithm) {
    case HASH_ALGORITHM_SHA1:
      return DigestLength == SHA1_DIGEST_SIZE;
    case HASH_ALGORITHM_SHA256:
      return DigestLength == SHA256_DIGEST_SIZE;
    case HASH_ALGORITHM_SHA512:
      return DigestLength == SHA512_DIGEST_SIZE;
    case HASH_ALGORITHM_16_BYTE_DIGEST:
      return DigestLength == 16;
    default:
      return true;
  }
}

// The verification's steps after the two working buffers are granted.
EFI_STATUS VerifyInBuffers(EFI_PEI_SERVICES **PeiServices, const BIG_NUM *Modulus, const UINT8 *Digest,
                           UINT32 DigestLength, const UINT8 *Signature, HASH_ALGORITHM Algorithm, UINT32 PaddingScheme,
                           UINT32 *X, UINT8 *Block) {
  const UINT32 N = Modulus->WordCount;
  // The signature's 4n bytes are its n words in memory order; copied bytewise,
  // since the trailer that holds them need not be word-aligned.
  MoveBytes(X, Signature, 4 * N);
  EFI_STATUS Status = RsaPublicOperation(PeiServices, Modulus, X);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = BigNumToBytes(X, N, Block, 4 * N);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The exponentiation has run before the padding and the digest are judged.
  if (PaddingScheme != RSA_PADDING_PKCS1_V15) {
    return EFI_UNSUPPORTED;
  }
  if (!DigestLengthFits(Algorithm, DigestLength)) {
    return EFI_INVALID_PARAMETER;
  }
  return Pkcs1V15CheckBlock(Block, 4 * N, Digest, Algorithm);
}

}  // namespace

extern "C" {

const UINT32 RsaPublicExponent[1] = {65537};

EFI_STATUS RsaPublicOperation(EFI_PEI_SERVICES **PeiServices, const BIG_NUM *Modulus, UINT32 *X) {
  const UINT32 N = Modulus->WordCount;
  // A signature equal to the modulus is refused too.
  if (BigNumCompare(X, N, Modulus->Words, N) >= 0) {
    return EFI_INVALID_PARAMETER;
  }
  return BigNumModExp(PeiServices, X, N, RsaPublicExponent, 1, Modulus->Words, N, X, N);
}

EFI_STATUS RsaPkcs1Verify(EFI_PEI_SERVICES **PeiServices, const BIG_NUM *Modulus, const UINT8 *Digest,
                          UINT32 DigestLength, const UINT8 *Signature, HASH_ALGORITHM Algorithm, UINT32 PaddingScheme) {
  UINTN BufferBytes;
  if (!BigNumBlockBytes(Modulus->WordCount, &BufferBytes)) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINT32 *X = static_cast<UINT32 *>(PoolAlloc(PeiServices, BufferBytes));
  if (X == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINT8 *Block = static_cast<UINT8 *>(PoolAlloc(PeiServices, BufferBytes));
  if (Block == nullptr) {
    PoolFree(X);
    return EFI_OUT_OF_RESOURCES;
  }
  const EFI_STATUS Status =
      VerifyInBuffers(PeiServices, Modulus, Digest, DigestLength, Signature, Algorithm, PaddingScheme, X, Block);
  PoolFree(Block);
  PoolFree(X);
  return Status;
}

}  // extern "C"
