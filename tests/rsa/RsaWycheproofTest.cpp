// Project Wycheproof's RSASSA-PKCS1-v1_5 verification vectors for 2048-bit
// keys with SHA-256 and SHA-512: every valid signature verifies, every invalid
// one is refused, and the acceptable ones (a DigestInfo without its NULL) are
// refused too by this strict verifier. Groups whose public exponent is not
// 65537 are skipped: the exponent is fixed.
#include <nlohmann/json.hpp>

#include <fstream>

#include "common/RsaTestSupport.h"

namespace rsa_test {
namespace {

Bytes FromHex(const std::string &Hex) {
  Bytes Out;
  for (size_t I = 0; I + 1 < Hex.size(); I += 2) {
    Out.push_back(static_cast<uint8_t>(std::stoul(Hex.substr(I, 2), nullptr, 16)));
  }
  return Out;
}

struct FileCase {
  const char *File;
  const char *Sha;
  HASH_ALGORITHM Algorithm;
};

class Wycheproof : public ::testing::WithParamInterface<std::tuple<Module, FileCase>>, public ::testing::Test {
 protected:
  void SetUp() override {
    std::string Error;
    ASSERT_TRUE(Binding.Bind(std::get<0>(GetParam()), Platform, &Error)) << Error;
  }
  host::Platform Platform;
  test_common::ModuleBinding Binding;
};

TEST_P(Wycheproof, ValidAcceptedInvalidAndAcceptableRefused) {
  const FileCase &Case = std::get<1>(GetParam());
  std::ifstream In(std::string(CAPSULE_TEST_DATA_DIR) + "/wycheproof/" + Case.File);
  ASSERT_TRUE(In) << Case.File;
  const nlohmann::json Vectors = nlohmann::json::parse(In);
  const EVP_MD *Md = std::string(Case.Sha) == "SHA-256" ? EVP_sha256() : EVP_sha512();
  size_t Checked = 0, Skipped = 0, Valid = 0;
  for (const auto &Group : Vectors["testGroups"]) {
    ASSERT_EQ(Group["sha"], Case.Sha);
    ASSERT_EQ(Group["keySize"], 2048);
    if (Group["publicKey"]["publicExponent"] != "010001") {
      Skipped += Group["tests"].size();
      continue;
    }
    const Bytes ModulusOctets = FromHex(Group["publicKey"]["modulus"]);
    Words ModulusWords = ToWords(FromOctets(ModulusOctets).get(), 64);
    const BIG_NUM Modulus = {64, ModulusWords.data()};
    for (const auto &Test : Group["tests"]) {
      const std::string Result = Test["result"];
      const int Id = Test["tcId"];
      const Bytes Signature = FromHex(Test["sig"]);
      const Bytes D = Digest(Md, FromHex(Test["msg"]));
      Checked++;
      if (Signature.size() != 256) {
        // A signature is always as long as the modulus: another length
        // cannot be handed to the verifier at all (the trailer and the tool
        // hold exactly 256 bytes). Only invalid vectors have one.
        EXPECT_EQ(Result, "invalid") << "tcId " << Id;
        continue;
      }
      const Bytes Module = Reversed(Signature);
      const EFI_STATUS Status =
          MODULE_ROUTINE(RsaPkcs1Verify)(Platform.Services(), &Modulus, D.data(), static_cast<uint32_t>(D.size()),
                                         Module.data(), Case.Algorithm, RSA_PADDING_PKCS1_V15);
      if (Result == "valid") {
        Valid++;
        EXPECT_EQ(Status, EFI_SUCCESS) << "tcId " << Id << ": " << Test["comment"];
      } else {
        EXPECT_TRUE(EFI_ERROR(Status)) << "tcId " << Id << " (" << Result << "): " << Test["comment"];
      }
    }
  }
  EXPECT_EQ(Checked + Skipped, Vectors["numberOfTests"].get<size_t>());
  EXPECT_GT(Valid, 0u);
}

const FileCase kFiles[] = {
    {"rsa_signature_2048_sha256_test.json", "SHA-256", HASH_ALGORITHM_SHA256},
    {"rsa_signature_2048_sha512_test.json", "SHA-512", HASH_ALGORITHM_SHA512},
};

INSTANTIATE_TEST_SUITE_P(Vectors, Wycheproof, ::testing::Combine(BothModules(), ::testing::ValuesIn(kFiles)),
                         [](const auto &Info) {
                           return std::string(test_common::ModuleName(std::get<0>(Info.param))) + "_" +
                                  (std::get<1>(Info.param).Algorithm == HASH_ALGORITHM_SHA256 ? "Sha256" : "Sha512");
                         });

}  // namespace
}  // namespace rsa_test
