// RSA PKCS#1 v1.5 verification on hostile signatures, checked against OpenSSL.
//
// The input chooses a signature (fuzz bytes laid over a valid signature, so
// that a zero input is the valid one and small inputs explore near-valid
// values) and a digest algorithm. OpenSSL computes s^65537 mod n on its own
// and the expected result follows from the block: success exactly when the
// block is the EMSA-PKCS1-v1_5 encoding of the digest. The module, reached
// through RsaPkcs1Verify with its own byte order, must agree. The encoded
// block itself, fuzzed the same way over a valid encoding, must get the
// same verdict from Pkcs1V15CheckBlock as a plain comparison with it.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "crypto/rsa/Pkcs1V15Block.h"
#include "crypto/rsa/Rsa.h"
#include "host/platform/Platform.h"

namespace {

constexpr size_t kBytes = 256;

struct Algorithm {
  HASH_ALGORITHM Id;
  std::vector<uint8_t> Prefix;
  size_t DigestLength;
};

const Algorithm &AlgorithmFor(uint8_t Selector) {
  // The DER DigestInfo prefixes of RFC 8017 for SHA-1, SHA-256 and SHA-512.
  static const Algorithm Algorithms[] = {
      {HASH_ALGORITHM_SHA1,
       {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e, 0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14},
       20},
      {HASH_ALGORITHM_SHA256,
       {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04,
        0x20},
       32},
      {HASH_ALGORITHM_SHA512,
       {0x30, 0x51, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03, 0x05, 0x00, 0x04,
        0x40},
       64},
  };
  return Algorithms[Selector % 3];
}

std::vector<uint8_t> Encode(const Algorithm &A, const uint8_t *Digest, size_t Length) {
  std::vector<uint8_t> Block(Length, 0xFF);
  const size_t T = A.Prefix.size() + A.DigestLength;
  Block[0] = 0x00;
  Block[1] = 0x01;
  Block[Length - T - 1] = 0x00;
  std::copy(A.Prefix.begin(), A.Prefix.end(), Block.begin() + (Length - T));
  std::copy(Digest, Digest + A.DigestLength, Block.begin() + (Length - A.DigestLength));
  return Block;
}

struct Key {
  BIGNUM *N = nullptr;
  BIGNUM *E = nullptr;
  BIGNUM *D = nullptr;
  BN_CTX *Ctx = BN_CTX_new();
  std::vector<UINT32> Words;
  BIG_NUM Number{};
  std::map<std::pair<int, int>, std::vector<uint8_t>> Signatures;  // valid ones, by algorithm and digest
  Key() {
    // One fresh key for the process; the verdicts do not depend on which key.
    EVP_PKEY *Pkey = EVP_RSA_gen(2048);
    if (Pkey == nullptr || EVP_PKEY_get_bn_param(Pkey, OSSL_PKEY_PARAM_RSA_N, &N) != 1 ||
        EVP_PKEY_get_bn_param(Pkey, OSSL_PKEY_PARAM_RSA_E, &E) != 1 ||
        EVP_PKEY_get_bn_param(Pkey, OSSL_PKEY_PARAM_RSA_D, &D) != 1) {
      std::abort();
    }
    EVP_PKEY_free(Pkey);
    std::vector<uint8_t> Modulus(kBytes);
    BN_bn2binpad(N, Modulus.data(), kBytes);
    Words.assign(kBytes / 4, 0);
    for (size_t I = 0; I < kBytes; I++) {
      Words[I / 4] |= static_cast<UINT32>(Modulus[kBytes - 1 - I]) << (8 * (I % 4));
    }
    Number.WordCount = static_cast<UINT32>(Words.size());
    Number.Words = Words.data();
  }
  // X^Exponent mod N, X big-endian, 256 bytes in and out.
  std::vector<uint8_t> Power(const std::vector<uint8_t> &X, const BIGNUM *Exponent) {
    BIGNUM *B = BN_bin2bn(X.data(), static_cast<int>(X.size()), nullptr);
    BIGNUM *R = BN_new();
    if (BN_mod_exp(R, B, Exponent, N, Ctx) != 1) {
      std::abort();
    }
    std::vector<uint8_t> Out(kBytes);
    BN_bn2binpad(R, Out.data(), kBytes);
    BN_free(B);
    BN_free(R);
    return Out;
  }
  bool BelowModulus(const std::vector<uint8_t> &X) {
    BIGNUM *B = BN_bin2bn(X.data(), static_cast<int>(X.size()), nullptr);
    const bool Below = BN_cmp(B, N) < 0;
    BN_free(B);
    return Below;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  static Key *K = new Key;
  if (Size < 1) {
    return 0;
  }
  const Algorithm &A = AlgorithmFor(Data[0]);
  uint8_t Digest[64];
  for (size_t I = 0; I < sizeof(Digest); I++) {
    Digest[I] = static_cast<uint8_t>(I * 31 + 7 + (Size > 1 ? Data[1] : 0));
  }

  // The block alone: fuzz bytes over the valid encoding of a chosen length.
  const size_t BlockLength = 40 + (Size > 2 ? Data[2] : 0);
  std::vector<uint8_t> Block = (BlockLength >= A.Prefix.size() + A.DigestLength + 3)
                                   ? Encode(A, Digest, BlockLength)
                                   : std::vector<uint8_t>(BlockLength, 0);
  for (size_t I = 3; I < Size && I - 3 < Block.size(); I++) {
    Block[I - 3] ^= Data[I];
  }
  EFI_STATUS Expected;
  if (A.Prefix.size() + A.DigestLength + 11 > BlockLength) {
    Expected = EFI_INVALID_PARAMETER;
  } else {
    Expected = (Block == Encode(A, Digest, BlockLength)) ? EFI_SUCCESS : EFI_SECURITY_VIOLATION;
  }
  if (Pkcs1V15CheckBlock(Block.data(), static_cast<UINT32>(Block.size()), Digest, A.Id) != Expected) {
    std::fprintf(stderr, "rsa-verify-fuzz: Pkcs1V15CheckBlock disagrees with the encoding\n");
    std::abort();
  }

  // The whole verification: fuzz bytes over a valid signature.
  const std::vector<uint8_t> Valid = Encode(A, Digest, kBytes);
  std::vector<uint8_t> &Cached = K->Signatures[{Data[0] % 3, Size > 1 ? Data[1] : 0}];
  if (Cached.empty()) {
    Cached = K->Power(Valid, K->D);
  }
  std::vector<uint8_t> Signature = Cached;
  for (size_t I = 3; I < Size && I - 3 < kBytes; I++) {
    Signature[I - 3] ^= Data[I];
  }
  if (!K->BelowModulus(Signature)) {
    Expected = EFI_INVALID_PARAMETER;
  } else {
    Expected = (K->Power(Signature, K->E) == Valid) ? EFI_SUCCESS : EFI_SECURITY_VIOLATION;
  }
  std::vector<uint8_t> Reversed(Signature.rbegin(), Signature.rend());  // the module's byte order
  // A platform per input: every verification takes about 40 KB of pool that
  // is never given back.
  host::Platform Platform;
  const EFI_STATUS Got = RsaPkcs1Verify(Platform.Services(), &K->Number, Digest, static_cast<UINT32>(A.DigestLength),
                                        Reversed.data(), A.Id, RSA_PADDING_PKCS1_V15);
  if (Got != Expected) {
    std::fprintf(stderr, "rsa-verify-fuzz: RsaPkcs1Verify gave 0x%X, OpenSSL's block says 0x%X\n", Got, Expected);
    std::abort();
  }
  return 0;
}
