// capsule-tool on key files that hold something other than a usable key, each
// refused in one line with exit 2 and nothing written (what no input path
// takes, for every tool, is in ToolInputTest.cpp); digest streams an input of
// any size. And the help and version texts.
#include <openssl/evp.h>

#include <vector>

#include "common/ToolFolder.h"

namespace tools_test {
namespace {

class CapsuleToolInput : public ToolFolder {
 protected:
  void SetUp() override {
    ToolFolder::SetUp();
    MakeKey("signer");
    SignedCapsule("signer", "capsule.bin");
    ASSERT_EQ(Shell("openssl dgst -sha256 -sign signer.pem -out fv.sig fv.bin").Exit, 0);
  }
};

TEST_F(CapsuleToolInput, KeyFilesSayWhatTheyHoldWhenItIsNoUsableKey) {
  ASSERT_EQ(Shell("openssl req -x509 -new -key signer.pem -subj /CN=capsule -days 1 -out cert.pem"
                  " && openssl pkey -in signer.pem -aes256 -passout pass:secret -out encrypted.pem"
                  " && openssl rsa -in signer.pem -aes256 -passout pass:secret -traditional -out legacy.pem"
                  " && openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ec.pem"
                  " && openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out rsa1024.pem"
                  " && openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -pkeyopt rsa_keygen_pubexp:3"
                  " -out exponent3.pem"
                  " && openssl pkey -in signer.pem -pubout -outform DER -out public.der"
                  " && openssl req -new -key signer.pem -subj /CN=capsule -out request.pem")
                .Exit,
            0);
  Write("text.pem", Bytes{'n', 'o', 't', ' ', 'a', ' ', 'k', 'e', 'y', '\n'});
  const struct {
    const char *File;
    const char *Says;
  } Keys[] = {
      {"cert.pem", "openssl x509 -pubkey -noout -in CERT"},
      {"encrypted.pem", "encrypted private key"},
      {"legacy.pem", "encrypted private key"},
      {"ec.pem", "type EC, not an RSA key"},
      {"rsa1024.pem", "RSA-1024, not RSA-2048"},
      {"exponent3.pem", "exponent is not 65537"},
      {"public.der", "no PEM text"},
      {"request.pem", "certificate request"},
      {"text.pem", "no PEM text"},
  };
  for (const auto &K : Keys) {
    for (const std::string &Command :
         {"verify --key " + std::string(K.File) + " capsule.bin",
          "sign --key " + std::string(K.File) + " --out out.bin fv.bin",
          "sign --signature fv.sig --key " + std::string(K.File) + " --out out.bin fv.bin",
          "verify-signature --key " + std::string(K.File) + " --signature fv.sig fv.bin"}) {
      SCOPED_TRACE(Command);
      const ToolRun Run = Tool(Command);
      EXPECT_TRUE(RefusedWithOneLine(Run));
      EXPECT_NE(Run.Err.find(K.Says), std::string::npos) << Run.Err;
      EXPECT_NE(Run.Err.find(K.File), std::string::npos) << Run.Err;
      EXPECT_FALSE(Exists("out.bin"));
    }
  }
}

// More than 4 GiB, which no 32-bit process can hold and no UINT32 size can
// name: the digest comes from the stream, equal to OpenSSL's over the same bytes.
TEST_F(CapsuleToolInput, DigestStreamsAnInputOfAnySize) {
  constexpr uint64_t kLength = (4ull << 30) + 3;
  EVP_MD_CTX *Context = EVP_MD_CTX_new();
  ASSERT_EQ(EVP_DigestInit_ex(Context, EVP_sha256(), nullptr), 1);
  const Bytes Zeros(1 << 20, 0);
  for (uint64_t Done = 0; Done < kLength; Done += std::min<uint64_t>(Zeros.size(), kLength - Done)) {
    EVP_DigestUpdate(Context, Zeros.data(), std::min<uint64_t>(Zeros.size(), kLength - Done));
  }
  Bytes Digest(32);
  EVP_DigestFinal_ex(Context, Digest.data(), nullptr);
  EVP_MD_CTX_free(Context);
  const ToolRun Run = Shell("head -c " + std::to_string(kLength) + " /dev/zero | " + Quote(CAPSULE_TOOL_PATH) +
                            " digest --alg sha256 -");
  EXPECT_EQ(Run.Exit, 0) << Run.Err;
  EXPECT_EQ(Run.Out, HexOf(Digest) + "\n");
}

}  // namespace
}  // namespace tools_test
