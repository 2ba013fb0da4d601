// capsule-tool verify-signature, run as a program on keys and signatures made
// by OpenSSL: its printed status, its exit codes and its one-line reasons.
#include <openssl/pem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>

#include "common/RsaTestSupport.h"
#include "common/ToolRun.h"

namespace rsa_test {
namespace {

using test_common::ToolRun;

// The stream is a temporary, so it is flushed and closed when the statement ends and the tool run
// next sees the whole file. Opening it truncates, which lets a test rewrite a file with new
// content.
void WriteFile(const std::string &Path, const Bytes &Data) {
  std::ofstream(Path, std::ios::binary).write(reinterpret_cast<const char *>(Data.data()), Data.size());
}

// A PEM file of the key, public or private.
void WritePem(const std::string &Path, EVP_PKEY *Key, bool Private) {
  BIO *Out = BIO_new_file(Path.c_str(), "w");
  // ASSERT_NE leaves only this helper, not the calling test, and compiles only because the helper
  // returns void.
  ASSERT_NE(Out, nullptr);
  // No cipher is passed, so the private key is written unencrypted.
  if (Private) {
    EXPECT_EQ(PEM_write_bio_PrivateKey(Out, Key, nullptr, nullptr, 0, nullptr, nullptr), 1);
  } else {
    EXPECT_EQ(PEM_write_bio_PUBKEY(Out, Key), 1);
  }
  // Freeing the BIO also flushes and closes the file, so it must happen before the tool reads it.
  BIO_free(Out);
}

// What openssl dgst -sha256 -sign writes: the PKCS#1 v1.5 signature of the
// message's SHA-256 digest, most significant byte first.
Bytes SignSha256(EVP_PKEY *Key, const Bytes &Message) {
  EVP_MD_CTX *Ctx = EVP_MD_CTX_new();
  // EXPECT is used because ASSERT cannot be used in a function that returns a value.
  EXPECT_EQ(EVP_DigestSignInit(Ctx, nullptr, EVP_sha256(), nullptr, Key), 1);
  size_t Length = 0;
  // With no buffer, the call only reports the largest possible length. The second call signs and
  // sets Length to the bytes written, which the resize below applies: 256 for an RSA-2048 key.
  EXPECT_EQ(EVP_DigestSign(Ctx, nullptr, &Length, Message.data(), Message.size()), 1);
  Bytes Signature(Length);
  EXPECT_EQ(EVP_DigestSign(Ctx, Signature.data(), &Length, Message.data(), Message.size()), 1);
  EVP_MD_CTX_free(Ctx);
  Signature.resize(Length);
  return Signature;
}

// Bits and Exponent count only for RSA. Any other Type takes the P-256 group, so the "EC" caller
// passes 0 for Bits. The returned Pkey owns the key.
Pkey GenerateKey(const char *Type, unsigned Bits, unsigned Exponent = 65537) {
  PkeyCtx Ctx(EVP_PKEY_CTX_new_from_name(nullptr, Type, nullptr));
  EVP_PKEY *Key = nullptr;
  EXPECT_EQ(EVP_PKEY_keygen_init(Ctx.get()), 1);
  if (std::string(Type) == "RSA") {
    EXPECT_EQ(EVP_PKEY_CTX_set_rsa_keygen_bits(Ctx.get(), static_cast<int>(Bits)), 1);
    Bn E(BN_new());
    BN_set_word(E.get(), Exponent);
    // The set1 call does not take E over, so E stays with its Bn owner.
    EXPECT_EQ(EVP_PKEY_CTX_set1_rsa_keygen_pubexp(Ctx.get(), E.get()), 1);
  } else {
    EXPECT_EQ(EVP_PKEY_CTX_set_group_name(Ctx.get(), "P-256"), 1);
  }
  EXPECT_EQ(EVP_PKEY_generate(Ctx.get(), &Key), 1);
  return Pkey(Key);
}

// Each test starts with its own RSA-2048 key, message and matching signature on disk. The process
// id in the file names keeps test processes running side by side apart.
class VerifySignatureTool : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = ::testing::TempDir() + "verify-signature-" + std::to_string(getpid()) + "-";
    Key = GenerateKey("RSA", 2048);
    WritePem(Path("pub.pem"), Key.get(), false);
    WritePem(Path("key.pem"), Key.get(), true);
    Message = Bytes(3000);
    for (size_t I = 0; I < Message.size(); I++) {
      // The cast keeps the low eight bits: byte 0 is 1, byte 1 is 8, and byte 37 is 260 - 256 = 4.
      Message[I] = static_cast<uint8_t>(I * 7 + 1);
    }
    WriteFile(Path("file.bin"), Message);
    Signature = SignSha256(Key.get(), Message);
    WriteFile(Path("file.sig"), Signature);
  }
  void TearDown() override {
    // A test need not have made every name here, and the result of remove is ignored. A new file
    // name used by a test has to be added to this list.
    for (const char *Name : {"pub.pem", "key.pem", "file.bin", "file.sig", "other.pem", "other.sig", "out", "err"}) {
      std::remove(Path(Name).c_str());
    }
  }
  std::string Path(const std::string &Name) const { return Dir + Name; }
  ToolRun Run(const std::string &KeyName, const std::string &SignatureName, const std::string &FileName) {
    return test_common::RunProgram(CAPSULE_TOOL_PATH, "verify-signature --key '" + Path(KeyName) + "' --signature '" +
                                                          Path(SignatureName) + "' '" + Path(FileName) + "'");
  }

  // A file name prefix rather than a directory: it ends in "-", and Path() appends the name
  // directly.
  std::string Dir;
  Pkey Key;
  Bytes Message;
  Bytes Signature;
};

// The private key file holds the modulus and public exponent too, so the same signature must
// verify with either file.
TEST_F(VerifySignatureTool, AcceptsASignerSignatureWithThePublicOrThePrivateKey) {
  for (const char *KeyName : {"pub.pem", "key.pem"}) {
    const ToolRun R = Run(KeyName, "file.sig", "file.bin");
    EXPECT_EQ(R.Exit, 0) << KeyName << ": " << R.Err;
    EXPECT_EQ(R.Out, "EFI_SUCCESS\n") << KeyName;
  }
}

TEST_F(VerifySignatureTool, ReportsTheModulesStatusForSignaturesThatDoNotVerify) {
  Bytes Changed = Message;
  // One flipped bit is enough: byte 1234 goes from 0xBF to 0xBE while the signature stays the
  // same. Exit 1 marks a signature that fails, as against exit 2 for input the tool refuses.
  Changed[1234] ^= 1;
  WriteFile(Path("file.bin"), Changed);
  ToolRun R = Run("pub.pem", "file.sig", "file.bin");
  EXPECT_EQ(R.Exit, 1);
  EXPECT_EQ(R.Out, "EFI_SECURITY_VIOLATION\n");
  // The signature already in the module's byte order is reversed once more.
  WriteFile(Path("file.bin"), Message);
  // The signed message is restored first, so only the signature's byte order can cause the
  // failure.
  WriteFile(Path("other.sig"), Reversed(Signature));
  R = Run("pub.pem", "other.sig", "file.bin");
  EXPECT_EQ(R.Exit, 1);
  // The exact status is left open, because the reversed bytes may or may not form a number below
  // the modulus.
  EXPECT_NE(R.Out, "EFI_SUCCESS\n");
  // Under another key (EFI_INVALID_PARAMETER instead when the signature
  // happens not to be below that key's modulus).
  Pkey Other = GenerateKey("RSA", 2048);
  WritePem(Path("other.pem"), Other.get(), false);
  R = Run("other.pem", "file.sig", "file.bin");
  EXPECT_EQ(R.Exit, 1);
  EXPECT_TRUE(R.Out == "EFI_SECURITY_VIOLATION\n" || R.Out == "EFI_INVALID_PARAMETER\n") << R.Out;
  // A signature that is not below the modulus.
  WriteFile(Path("other.sig"), Bytes(256, 0xFF));
  // 256 bytes of 0xFF are 2^2048 - 1, which no 2048-bit modulus exceeds, so here the status is
  // certain.
  R = Run("pub.pem", "other.sig", "file.bin");
  EXPECT_EQ(R.Exit, 1);
  EXPECT_EQ(R.Out, "EFI_INVALID_PARAMETER\n");
}

TEST_F(VerifySignatureTool, RefusesWhatItCannotUseWithOneLine) {
  // Each case spoils one of the three inputs and leaves the other two good. The 257-byte signature
  // is the same number with a leading zero, so it is refused for its length alone.
  struct Case {
    const char *Name;
    std::function<void()> Prepare;
    const char *Key, *Sig, *File;
  } Cases[] = {
      {"missing file", [] {}, "pub.pem", "file.sig", "absent.bin"},
      {"missing key", [] {}, "absent.pem", "file.sig", "file.bin"},
      {"missing signature", [] {}, "pub.pem", "absent.sig", "file.bin"},
      {"255-byte signature", [&] { WriteFile(Path("other.sig"), Bytes(Signature.begin() + 1, Signature.end())); },
       "pub.pem", "other.sig", "file.bin"},
      {"257-byte signature", [&] { WriteFile(Path("other.sig"), Concat({0}, Signature)); }, "pub.pem", "other.sig",
       "file.bin"},
      {"not a key",
       [&] {
         WriteFile(Path("other.pem"), Bytes{'n', 'o'});
       },
       "other.pem", "file.sig", "file.bin"},
      {"RSA-1024", [&] { WritePem(Path("other.pem"), GenerateKey("RSA", 1024).get(), false); }, "other.pem", "file.sig",
       "file.bin"},
      {"exponent 3", [&] { WritePem(Path("other.pem"), GenerateKey("RSA", 2048, 3).get(), false); }, "other.pem",
       "file.sig", "file.bin"},
      {"EC key", [&] { WritePem(Path("other.pem"), GenerateKey("EC", 0).get(), false); }, "other.pem", "file.sig",
       "file.bin"},
  };
  // Cases reuse other.pem and other.sig, so each Prepare must run right before its own tool run.
  for (const auto &C : Cases) {
    C.Prepare();
    const ToolRun R = Run(C.Key, C.Sig, C.File);
    EXPECT_EQ(R.Exit, 2) << C.Name << ": " << R.Out;
    EXPECT_TRUE(R.Out.empty()) << C.Name << ": " << R.Out;
    EXPECT_EQ(std::count(R.Err.begin(), R.Err.end(), '\n'), 1) << C.Name << ": " << R.Err;
  }
}

TEST_F(VerifySignatureTool, MissingOptionIsAUsageError) {
  // Run() always passes --signature, so this command is built by hand. Its output is discarded and
  // only the exit code is checked.
  const std::string Command = std::string("'") + CAPSULE_TOOL_PATH + "' verify-signature --key '" + Path("pub.pem") +
                              "' '" + Path("file.bin") + "' >/dev/null 2>&1";
  const int Status = std::system(Command.c_str());
  // WEXITSTATUS has meaning only after a normal exit, so a run ended by a signal stops here.
  ASSERT_TRUE(WIFEXITED(Status));
  EXPECT_EQ(WEXITSTATUS(Status), 2);
}

}  // namespace
}  // namespace rsa_test
