// Keys as every tool that takes one reads them: a key file whose modulus is
// even, or that holds more than one PEM block, is refused in one line with
// exit 2 by capsule-tool, pei-host and capsule-board alike; and a third
// --key, which the module would never try, is a usage error in each.
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

#include "common/ToolFolder.h"

namespace tools_test {
namespace {

class KeyFiles : public ToolFolder {
 protected:
  void SetUp() override {
    ToolFolder::SetUp();
    Signer_ = MakeKey("signer");
    MakeKey("other");
    SignedCapsule("signer", "capsule.bin");
  }

  // Name: the signer's public key with the modulus's lowest bit cleared, an
  // even number of 2048 bits that OpenSSL writes as any other key.
  void WriteEvenModulusKey(const std::string &Name) const {
    Bytes Modulus = Signer_->ModulusBigEndian();
    Modulus.back() &= 0xFE;
    BIGNUM *N = BN_bin2bn(Modulus.data(), static_cast<int>(Modulus.size()), nullptr);
    BIGNUM *E = BN_new();
    BN_set_word(E, 65537);
    OSSL_PARAM_BLD *Builder = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_BN(Builder, OSSL_PKEY_PARAM_RSA_N, N);
    OSSL_PARAM_BLD_push_BN(Builder, OSSL_PKEY_PARAM_RSA_E, E);
    OSSL_PARAM *Params = OSSL_PARAM_BLD_to_param(Builder);
    EVP_PKEY_CTX *Context = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY *Key = nullptr;
    ASSERT_EQ(EVP_PKEY_fromdata_init(Context), 1);
    ASSERT_EQ(EVP_PKEY_fromdata(Context, &Key, EVP_PKEY_PUBLIC_KEY, Params), 1);
    BIO *Out = BIO_new_file(Path(Name).c_str(), "w");
    EXPECT_EQ(PEM_write_bio_PUBKEY(Out, Key), 1);
    BIO_free(Out);
    EVP_PKEY_free(Key);
    EVP_PKEY_CTX_free(Context);
    OSSL_PARAM_free(Params);
    OSSL_PARAM_BLD_free(Builder);
    BN_free(E);
    BN_free(N);
  }

  // capsule-board with Arguments (already quoted), which name files by
  // absolute paths; it refuses keys before it starts QEMU.
  static ToolRun Board(const std::string &Arguments) { return test_common::RunProgram(CAPSULE_BOARD_PATH, Arguments); }

  std::unique_ptr<host::SigningKey> Signer_;
};

TEST_F(KeyFiles, EvenModulusAndSeveralPemBlocksAreRefusedByEveryTool) {
  WriteEvenModulusKey("even.pem");
  ASSERT_EQ(Shell("cat signer.pub.pem other.pub.pem > two-keys.pem"
                  " && openssl req -x509 -new -key signer.pem -subj /CN=capsule -days 1 -out cert.pem"
                  " && cat signer.pem cert.pem > key-and-cert.pem")
                .Exit,
            0);
  const struct {
    const char *File;
    const char *Says;
  } Keys[] = {
      {"even.pem", "modulus is even"},
      {"two-keys.pem", "2 PEM blocks (PUBLIC KEY, PUBLIC KEY)"},
      {"key-and-cert.pem", "2 PEM blocks (PRIVATE KEY, CERTIFICATE)"},
  };
  for (const auto &K : Keys) {
    const std::string File = Quote(Path(K.File));
    for (const auto &[Run, Command] : std::initializer_list<std::pair<ToolRun, std::string>>{
             {Tool("verify --key " + File + " capsule.bin"), "verify"},
             {Tool("sign --key " + File + " --out out.bin fv.bin"), "sign"},
             {Tool("inspect capsule.bin --key " + File), "inspect"},
             {PeiHost("--capsule capsule.bin --key " + File), "pei-host"},
             {Board("run --capsule " + Quote(Path("capsule.bin")) + " --key " + File), "capsule-board run"},
         }) {
      SCOPED_TRACE(Command + " " + K.File);
      EXPECT_TRUE(RefusedWithOneLine(Run));
      EXPECT_NE(Run.Err.find(K.Says), std::string::npos) << Run.Err;
      EXPECT_NE(Run.Err.find(K.File), std::string::npos) << Run.Err;
    }
  }
  EXPECT_FALSE(Exists("out.bin"));
}

TEST_F(KeyFiles, AThirdKeyIsAUsageErrorWhereverKeysAreServed) {
  ASSERT_EQ(Tool("scatter capsule.bin --out layout.json").Exit, 0);
  const std::string Keys = " --key " + Quote(Path("signer.pub.pem")) + " --key " + Quote(Path("other.pub.pem")) +
                           " --key " + Quote(Path("signer.pub.pem"));
  const std::string Capsule = Quote(Path("capsule.bin")), Layout = Quote(Path("layout.json"));
  for (const auto &[Run, Command] : std::initializer_list<std::pair<ToolRun, std::string>>{
           {Tool("verify" + Keys + " capsule.bin"), "verify"},
           {PeiHost("--capsule capsule.bin" + Keys), "pei-host"},
           {PeiHost("replay layout.json" + Keys), "pei-host replay"},
           {Board("run --capsule " + Capsule + Keys), "capsule-board run"},
           {Board("replay " + Layout + Keys), "capsule-board replay"},
       }) {
    SCOPED_TRACE(Command);
    EXPECT_TRUE(RefusedWithOneLine(Run));
    EXPECT_NE(Run.Err.find("at most two --key"), std::string::npos) << Run.Err;
  }
  // Two keys are served: key 1 verifies.
  const ToolRun Two = PeiHost("--capsule capsule.bin --key other.pub.pem --key signer.pub.pem");
  EXPECT_EQ(Two.Exit, 0) << Two.Out << Two.Err;
}

}  // namespace
}  // namespace tools_test
