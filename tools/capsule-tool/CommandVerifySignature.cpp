// capsule-tool verify-signature --key PUB.pem --signature SIG FILE: checks an
// RSA-2048 PKCS#1 v1.5 signature over the SHA-256 digest of FILE with the
// module's own RsaPkcs1Verify, on the emulated platform. SIG holds the 256
// signature bytes as standard signers write them, most significant first
// (openssl dgst -sha256 -sign KEY.pem); the module takes the signature integer
// least significant byte first, so the tool reverses it. Prints the module's
// status; exits 0 for EFI_SUCCESS, 1 for any other status of the module and 2
// for files it cannot use.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/decoder.h>
#include <openssl/evp.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "crypto/hash/HashData.h"
#include "crypto/rsa/Rsa.h"
#include "host/FileBytes.h"
#include "host/Platform.h"
#include "tools/common/CommandRegistry.h"

namespace {

constexpr uint32_t kModulusBytes = 256;  // RSA-2048, the only key size the capsule trailer carries
constexpr uint32_t kModulusWords = kModulusBytes / 4;

struct PkeyFree {
  void operator()(EVP_PKEY *Key) const { EVP_PKEY_free(Key); }
};
struct BnFree {
  void operator()(BIGNUM *Number) const { BN_free(Number); }
};

int Fail(const std::string &Reason) {
  std::cerr << "capsule-tool verify-signature: " << Reason << "\n";
  return 2;
}

// Any PEM key that OpenSSL decodes: public or private, SubjectPublicKeyInfo,
// PKCS #1 or PKCS #8.
std::unique_ptr<EVP_PKEY, PkeyFree> DecodeKey(const std::vector<uint8_t> &Pem) {
  EVP_PKEY *Key = nullptr;
  OSSL_DECODER_CTX *Decoder = OSSL_DECODER_CTX_new_for_pkey(&Key, "PEM", nullptr, nullptr, 0, nullptr, nullptr);
  if (Decoder == nullptr) {
    return nullptr;
  }
  const unsigned char *Data = Pem.data();
  size_t Length = Pem.size();
  if (OSSL_DECODER_from_data(Decoder, &Data, &Length) != 1) {
    Key = nullptr;
  }
  OSSL_DECODER_CTX_free(Decoder);
  return std::unique_ptr<EVP_PKEY, PkeyFree>(Key);
}

// The key's modulus as the module holds it, or a reason why the key does not fit.
bool ModulusWords(EVP_PKEY *Key, std::vector<uint32_t> *Words, std::string *Reason) {
  if (!EVP_PKEY_is_a(Key, "RSA")) {
    *Reason = "the key is not an RSA key";
    return false;
  }
  BIGNUM *RawN = nullptr;
  BIGNUM *RawE = nullptr;
  EVP_PKEY_get_bn_param(Key, OSSL_PKEY_PARAM_RSA_N, &RawN);
  EVP_PKEY_get_bn_param(Key, OSSL_PKEY_PARAM_RSA_E, &RawE);
  std::unique_ptr<BIGNUM, BnFree> N(RawN), E(RawE);
  if (N == nullptr || E == nullptr) {
    *Reason = "the key's modulus or exponent cannot be read";
    return false;
  }
  if (BN_num_bits(N.get()) != 8 * static_cast<int>(kModulusBytes)) {
    *Reason = "the key is RSA-" + std::to_string(BN_num_bits(N.get())) + ", not RSA-2048";
    return false;
  }
  if (!BN_is_word(E.get(), 65537)) {
    *Reason = "the key's public exponent is not 65537";
    return false;
  }
  std::vector<uint8_t> LittleEndian(kModulusBytes);
  BN_bn2lebinpad(N.get(), LittleEndian.data(), static_cast<int>(LittleEndian.size()));
  Words->assign(kModulusWords, 0);
  for (uint32_t I = 0; I < kModulusBytes; I++) {
    (*Words)[I / 4] |= static_cast<uint32_t>(LittleEndian[I]) << (8 * (I % 4));
  }
  return true;
}

int RunVerifySignature(const std::string &KeyPath, const std::string &SignaturePath, const std::string &FilePath) {
  std::vector<uint8_t> Pem, Signature, Data;
  std::string Error;
  if (!host::ReadFileBytes(KeyPath, &Pem, &Error)) {
    return Fail(Error);
  }
  if (!host::ReadFileBytes(SignaturePath, &Signature, &Error)) {
    return Fail(Error);
  }
  if (!host::ReadFileBytes(FilePath, &Data, &Error)) {
    return Fail(Error);
  }
  const auto Key = DecodeKey(Pem);
  if (Key == nullptr) {
    return Fail("'" + KeyPath + "' holds no PEM key that can be read");
  }
  std::vector<uint32_t> Words;
  if (!ModulusWords(Key.get(), &Words, &Error)) {
    return Fail("'" + KeyPath + "': " + Error);
  }
  if (Signature.size() != kModulusBytes) {
    return Fail("'" + SignaturePath + "' holds " + std::to_string(Signature.size()) + " bytes, not the " +
                std::to_string(kModulusBytes) + " of an RSA-2048 signature");
  }
  if (Data.size() > UINT32_MAX) {
    return Fail("'" + FilePath + "' is larger than 4 GiB, more than HashData takes");
  }
  host::Platform Platform;
  UINT8 Digest[SHA256_DIGEST_SIZE];
  EFI_STATUS Status =
      HashData(Platform.Services(), HASH_ALGORITHM_SHA256, Data.data(), static_cast<UINT32>(Data.size()), Digest);
  if (Status != EFI_SUCCESS) {
    std::cout << "HashData: " << host::StatusName(Status) << "\n";
    return 1;
  }
  std::reverse(Signature.begin(), Signature.end());  // least significant byte first, as the module takes it
  const BIG_NUM Modulus = {kModulusWords, Words.data()};
  Status = RsaPkcs1Verify(Platform.Services(), &Modulus, Digest, SHA256_DIGEST_SIZE, Signature.data(),
                          HASH_ALGORITHM_SHA256, RSA_PADDING_PKCS1_V15);
  std::cout << host::StatusName(Status) << "\n";
  return Status == EFI_SUCCESS ? 0 : 1;
}

tools::CommandRegistrar Register([](CLI::App &App) {
  auto *Verify = App.add_subcommand("verify-signature",
                                    "Check an RSA-2048 SHA-256 PKCS#1 v1.5 signature with the module's RsaPkcs1Verify");
  auto KeyPath = std::make_shared<std::string>();
  auto SignaturePath = std::make_shared<std::string>();
  auto FilePath = std::make_shared<std::string>();
  Verify->add_option("--key", *KeyPath, "PEM key (public or private), RSA-2048 with exponent 65537")->required();
  Verify->add_option("--signature", *SignaturePath, "the 256-byte signature, most significant byte first")->required();
  Verify->add_option("FILE", *FilePath, "the signed file")->required();
  Verify->callback([=] { throw CLI::RuntimeError(RunVerifySignature(*KeyPath, *SignaturePath, *FilePath)); });
});

}  // namespace
