// What the RSA tests share: a fixture run on either module (the host library
// or the real image in the emulator), keys made by OpenSSL or from primes it
// generates, raw private-key operations to sign any block, and the
// conversions between octet strings and the module's byte order.
#pragma once

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/BigNumTestSupport.h"
#include "common/ModuleBinding.h"
#include "crypto/rsa/Pkcs1V15Block.h"
#include "crypto/rsa/Rsa.h"

namespace rsa_test {

using Bytes = std::vector<uint8_t>;
using Words = std::vector<uint32_t>;

using bignum_test::Bn;
using bignum_test::BnCtx;
// Test bodies run once on the host library and once on the image.
using test_common::BothModules;
using test_common::Module;
using test_common::ModuleTest;
using test_common::ModuleTestName;

struct PkeyFree {
  void operator()(EVP_PKEY *K) const { EVP_PKEY_free(K); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX *C) const { EVP_PKEY_CTX_free(C); }
};
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

// The big-endian octet string of V in exactly Length bytes.
inline Bytes ToOctets(const BIGNUM *V, size_t Length) {
  Bytes Out(Length);
  EXPECT_EQ(BN_bn2binpad(V, Out.data(), static_cast<int>(Length)), static_cast<int>(Length));
  return Out;
}
inline Bn FromOctets(const Bytes &B) { return Bn(BN_bin2bn(B.data(), static_cast<int>(B.size()), nullptr)); }

// An octet string (most significant byte first) in the module's order.
inline Bytes Reversed(Bytes B) {
  std::reverse(B.begin(), B.end());
  return B;
}

// The Count little-endian words of V.
inline Words ToWords(const BIGNUM *V, size_t Count) {
  const Bytes Le = Reversed(ToOctets(V, 4 * Count));
  Words W(Count);
  for (size_t I = 0; I < Count; I++) {
    W[I] = Le[4 * I] | (Le[4 * I + 1] << 8) | (Le[4 * I + 2] << 16) | (uint32_t{Le[4 * I + 3]} << 24);
  }
  return W;
}

inline Bytes Digest(const EVP_MD *Md, const Bytes &Message) {
  Bytes Out(EVP_MD_get_size(Md));
  unsigned Length = 0;
  EXPECT_EQ(EVP_Digest(Message.data(), Message.size(), Out.data(), &Length, Md, nullptr), 1);
  return Out;
}

// An RSA key with e = 65537, its modulus held as the module holds it.
struct TestKey {
  Bn N, D;
  Pkey Key;      // the OpenSSL key, when OpenSSL made it
  Words Words_;  // WordCount words of N
  BIG_NUM Modulus() { return BIG_NUM{static_cast<UINT32>(Words_.size()), Words_.data()}; }
  size_t Bytes() const { return 4 * Words_.size(); }

  // The raw private operation on a block of Bytes() octets: the signature
  // octets, most significant first.
  rsa_test::Bytes SignBlock(const rsa_test::Bytes &Block) const {
    BnCtx Ctx(BN_CTX_new());
    Bn S(BN_new());
    EXPECT_EQ(BN_mod_exp(S.get(), FromOctets(Block).get(), D.get(), N.get(), Ctx.get()), 1);
    return ToOctets(S.get(), Bytes());
  }
};

// A fresh key from OpenSSL's generator, Bits long, held in WordCount words.
inline TestKey OpenSslKey(unsigned Bits, size_t WordCount) {
  TestKey K;
  PkeyCtx Ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY *Raw = nullptr;
  EXPECT_EQ(EVP_PKEY_keygen_init(Ctx.get()), 1);
  EXPECT_EQ(EVP_PKEY_CTX_set_rsa_keygen_bits(Ctx.get(), static_cast<int>(Bits)), 1);
  EXPECT_EQ(EVP_PKEY_generate(Ctx.get(), &Raw), 1);
  K.Key.reset(Raw);
  BIGNUM *N = nullptr, *D = nullptr;
  EXPECT_EQ(EVP_PKEY_get_bn_param(Raw, OSSL_PKEY_PARAM_RSA_N, &N), 1);
  EXPECT_EQ(EVP_PKEY_get_bn_param(Raw, OSSL_PKEY_PARAM_RSA_D, &D), 1);
  K.N.reset(N);
  K.D.reset(D);
  K.Words_ = ToWords(N, WordCount);
  return K;
}

// A key of exactly Bits bits from two primes OpenSSL generates; for sizes its
// key generator refuses (below 512 bits).
inline TestKey SmallKey(unsigned Bits) {
  TestKey K;
  BnCtx Ctx(BN_CTX_new());
  Bn E(BN_new()), P(BN_new()), Q(BN_new()), Phi(BN_new()), P1(BN_new()), Q1(BN_new());
  BN_set_word(E.get(), 65537);
  K.N.reset(BN_new());
  K.D.reset(BN_new());
  for (;;) {
    BN_generate_prime_ex(P.get(), static_cast<int>(Bits / 2), 0, nullptr, nullptr, nullptr);
    BN_generate_prime_ex(Q.get(), static_cast<int>(Bits - Bits / 2), 0, nullptr, nullptr, nullptr);
    BN_mul(K.N.get(), P.get(), Q.get(), Ctx.get());
    BN_sub(P1.get(), P.get(), BN_value_one());
    BN_sub(Q1.get(), Q.get(), BN_value_one());
    BN_mul(Phi.get(), P1.get(), Q1.get(), Ctx.get());
    if (BN_num_bits(K.N.get()) == static_cast<int>(Bits) &&
        BN_mod_inverse(K.D.get(), E.get(), Phi.get(), Ctx.get()) != nullptr) {
      break;
    }
  }
  K.Words_ = ToWords(K.N.get(), (Bits + 31) / 32);
  return K;
}

inline Bytes Sha1Prefix() {
  return {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E, 0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14};
}
inline Bytes Sha256Prefix() {
  return {0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
          0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
}

// 0x00 0x01, Padding bytes of 0xFF, 0x00, then T (DigestInfo prefix and digest).
inline Bytes EncodedBlock(size_t Padding, const Bytes &T) {
  Bytes Block = {0x00, 0x01};
  Block.insert(Block.end(), Padding, 0xFF);
  Block.push_back(0x00);
  Block.insert(Block.end(), T.begin(), T.end());
  return Block;
}
inline Bytes Concat(Bytes A, const Bytes &B) {
  A.insert(A.end(), B.begin(), B.end());
  return A;
}

}  // namespace rsa_test
