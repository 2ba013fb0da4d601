// Signatures made by OpenSSL with fresh keys, over random messages, with
// every digest the verifier knows: reversed into the module's byte order they
// verify; as the signer wrote them, or with any byte changed, they do not.
#include <openssl/rand.h>

#include "common/RsaTestSupport.h"

namespace rsa_test {
namespace {

class OpenSslSignatures : public ModuleTest {};
INSTANTIATE_TEST_SUITE_P(Builds, OpenSslSignatures, BothModules(), ModuleTestName);

Bytes Sign(EVP_PKEY *Key, const EVP_MD *Md, const Bytes &D) {
  PkeyCtx Ctx(EVP_PKEY_CTX_new(Key, nullptr));
  EXPECT_EQ(EVP_PKEY_sign_init(Ctx.get()), 1);
  EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(Ctx.get(), RSA_PKCS1_PADDING), 1);
  EXPECT_EQ(EVP_PKEY_CTX_set_signature_md(Ctx.get(), Md), 1);
  size_t Length = 0;
  EXPECT_EQ(EVP_PKEY_sign(Ctx.get(), nullptr, &Length, D.data(), D.size()), 1);
  Bytes Signature(Length);
  EXPECT_EQ(EVP_PKEY_sign(Ctx.get(), Signature.data(), &Length, D.data(), D.size()), 1);
  Signature.resize(Length);
  return Signature;
}

TEST_P(OpenSslSignatures, VerifyOnlyInTheModulesByteOrder) {
  struct Algorithm {
    const EVP_MD *Md;
    HASH_ALGORITHM Id;
  } Algorithms[] = {{EVP_sha1(), 1}, {EVP_sha256(), 2}, {EVP_sha512(), 3}};
  for (int KeyIndex = 0; KeyIndex < 3; KeyIndex++) {
    TestKey Key = OpenSslKey(2048, 64);
    const BIG_NUM Modulus = Key.Modulus();
    for (const auto &A : Algorithms) {
      Bytes Message(1 + KeyIndex * 100);
      RAND_bytes(Message.data(), static_cast<int>(Message.size()));
      const Bytes D = Digest(A.Md, Message);
      const Bytes Signature = Sign(Key.Key.get(), A.Md, D);
      ASSERT_EQ(Signature.size(), 256u);
      const Bytes Module = Reversed(Signature);
      const uint32_t Length = static_cast<uint32_t>(D.size());
      EXPECT_EQ(MODULE_ROUTINE(RsaPkcs1Verify)(Services(), &Modulus, D.data(), Length, Module.data(), A.Id, 1),
                EFI_SUCCESS);
      EXPECT_NE(MODULE_ROUTINE(RsaPkcs1Verify)(Services(), &Modulus, D.data(), Length, Signature.data(), A.Id, 1),
                EFI_SUCCESS);
      // One changed byte of the signature, of the digest or of the modulus.
      Bytes Flipped = Module;
      Flipped[KeyIndex * 97 % 256] ^= 0x10;
      EXPECT_NE(MODULE_ROUTINE(RsaPkcs1Verify)(Services(), &Modulus, D.data(), Length, Flipped.data(), A.Id, 1),
                EFI_SUCCESS);
      Bytes OtherDigest = D;
      OtherDigest[Length / 2] ^= 1;
      EXPECT_EQ(
          MODULE_ROUTINE(RsaPkcs1Verify)(Services(), &Modulus, OtherDigest.data(), Length, Module.data(), A.Id, 1),
          EFI_SECURITY_VIOLATION);
      Words OtherModulus = Key.Words_;
      OtherModulus[KeyIndex * 20] ^= 2;
      const BIG_NUM Other = {64, OtherModulus.data()};
      EXPECT_NE(MODULE_ROUTINE(RsaPkcs1Verify)(Services(), &Other, D.data(), Length, Module.data(), A.Id, 1),
                EFI_SUCCESS);
    }
  }
}

}  // namespace
}  // namespace rsa_test
