// capsule-tool verify-signature --key PUB.pem --signature SIG FILE: checks an
// RSA-2048 PKCS#1 v1.5 signature over the SHA-256 digest of FILE with the
// module's own RsaPkcs1Verify, on the emulated platform. SIG holds the 256
// signature bytes as standard signers write them, most significant first
// (openssl dgst -sha256 -sign KEY.pem); the module takes the signature integer
// least significant byte first, so the tool reverses it. Prints the module's
// status; exits 0 for EFI_SUCCESS, 1 for any other status of the module and 2
// for files it cannot use.
#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "crypto/rsa/Rsa.h"
#include "host/platform/Platform.h"
#include "tools/capsule-tool/ModuleDigest.h"
#include "tools/capsule-tool/ToolInputs.h"
#include "tools/common/CommandRegistry.h"

namespace {

int RunVerifySignature(const std::string &KeyPath, const std::string &SignaturePath, const std::string &FilePath) {
  std::string Error;
  const auto Key = tools::LoadKey(KeyPath, false, &Error);
  if (Key == nullptr) {
    return tools::Refuse("verify-signature", Error);
  }
  std::vector<uint8_t> Signature;
  if (!tools::ReadInput(SignaturePath, tools::kSignatureLimit, &Signature, &Error)) {
    return tools::Refuse("verify-signature", Error);
  }
  tools::InputStream File;
  std::vector<uint8_t> Digest;
  if (!tools::OpenInput(&File, FilePath, tools::kSignedFileLimit, &Error) ||
      !tools::DigestStream(HASH_ALGORITHM_SHA256, File, &Digest, &Error)) {
    return tools::Refuse("verify-signature", Error);
  }
  // The modulus as the module's words: little-endian bytes, four to a word.
  const std::vector<uint8_t> Modulus = Key->ModulusLittleEndian();
  std::vector<UINT32> Words(Modulus.size() / 4, 0);
  for (size_t I = 0; I < Modulus.size(); I++) {
    Words[I / 4] |= static_cast<UINT32>(Modulus[I]) << (8 * (I % 4));
  }
  std::reverse(Signature.begin(), Signature.end());  // least significant byte first, as the module takes it
  host::Platform Platform;
  const BIG_NUM Number = {static_cast<UINT32>(Words.size()), Words.data()};
  const EFI_STATUS Status = RsaPkcs1Verify(Platform.Services(), &Number, Digest.data(), SHA256_DIGEST_SIZE,
                                           Signature.data(), HASH_ALGORITHM_SHA256, RSA_PADDING_PKCS1_V15);
  std::cout << host::StatusName(Status) << "\n";
  return Status == EFI_SUCCESS ? 0 : 1;
}

tools::CommandRegistrar Register([](CLI::App &App) {
  auto *Verify = App.add_subcommand("verify-signature",
                                    "Check an RSA-2048 SHA-256 PKCS#1 v1.5 signature with the module's RsaPkcs1Verify");
  auto KeyPath = std::make_shared<std::string>();
  auto SignaturePath = std::make_shared<std::string>();
  auto FilePath = std::make_shared<std::string>();
  Verify->add_option("--key", *KeyPath, "PEM key (public or private), RSA-2048 with exponent 65537")
      ->type_name("FILE")
      ->required();
  Verify->add_option("--signature", *SignaturePath, "the 256-byte signature, most significant byte first")
      ->type_name("FILE")
      ->required();
  Verify->add_option("FILE", *FilePath, "the signed file, of any size; - reads standard input")
      ->type_name("")
      ->required();
  Verify->callback([=] {
    tools::CheckOneStandardInput({*KeyPath, *SignaturePath, *FilePath});
    throw CLI::RuntimeError(RunVerifySignature(*KeyPath, *SignaturePath, *FilePath));
  });
});

}  // namespace
