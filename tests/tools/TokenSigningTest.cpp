// Keys on a PKCS#11 token, through the built programs, against SoftHSM (a
// real PKCS#11 module) with its tokens in the test's own folder: a key on the
// token signs the capsule that the same key in a PEM file gives, and the
// module verifies it with the token's public key in every tool that takes
// one; the module comes from the URI, the environment or p11-kit's
// registration; what cannot be used is one line and exit 2, and the PIN
// appears in no output.
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>

#include "common/ToolFolder.h"

namespace tools_test {
namespace {

using nlohmann::json;

constexpr const char *kPin = "7305-capsule-pin";
constexpr const char *kWrongPin = "5037-not-the-pin";
constexpr const char *kSoftHsmUtil = "softhsm2-util";

class TokenSigning : public ToolFolder {
 protected:
  void SetUp() override {
    ToolFolder::SetUp();
    ASSERT_TRUE(std::filesystem::exists(SOFTHSM2_MODULE_PATH))
        << "SoftHSM's module " << SOFTHSM2_MODULE_PATH << " is missing: ./scripts/setup installs softhsm2:i386";
    ASSERT_EQ(Shell(std::string("command -v ") + kSoftHsmUtil).Exit, 0)
        << "softhsm2-util is missing: ./scripts/setup installs softhsm2:i386";
    // The tokens live in this folder: SoftHSM reads where from SOFTHSM2_CONF,
    // which every program the test runs inherits.
    std::filesystem::create_directories(Path("tokens"));
    const std::string Conf = "directories.tokendir = " + Path("tokens") +
                             "\nobjectstore.backend = file\nlog.level = ERROR\nslots.removable = false\n";
    Write("softhsm2.conf", Bytes(Conf.begin(), Conf.end()));
    setenv("SOFTHSM2_CONF", Path("softhsm2.conf").c_str(), 1);
    unsetenv("CAPSULE_PKCS11_MODULE");
    InitToken("release");
    MakeKey("signer");
    Import("signer.pem", "signer", "01");
    WriteText("pin", std::string(kPin) + "\n");
    ASSERT_EQ(Tool("volume --out fv.bin").Exit, 0);
    ASSERT_EQ(Tool("sign --key signer.pem --out pem.bin fv.bin").Exit, 0);
  }

  void WriteText(const std::string &Name, const std::string &Text) const {
    Write(Name, Bytes(Text.begin(), Text.end()));
  }
  void InitToken(const std::string &Label) const {
    const ToolRun Run = Shell(std::string(kSoftHsmUtil) + " --init-token --free --label " + Label + " --pin " + kPin +
                              " --so-pin 0000-so-pin");
    ASSERT_EQ(Run.Exit, 0) << Run.Out << Run.Err;
  }
  // Imports the PKCS #8 private key in Pem (and its public half) into the
  // token "release" as Label with CKA_ID Id (hex).
  void Import(const std::string &Pem, const std::string &Label, const std::string &Id,
              const std::string &Token = "release") const {
    const ToolRun Run = Shell(std::string(kSoftHsmUtil) + " --import " + Pem + " --token " + Token + " --label " +
                              Label + " --id " + Id + " --pin " + kPin);
    ASSERT_EQ(Run.Exit, 0) << Run.Out << Run.Err;
  }
  // A URI on the token "release", the module named in it.
  static std::string Uri(const std::string &Path, const std::string &Query = "") {
    return Quote("pkcs11:token=release;" + Path + "?module-path=" + SOFTHSM2_MODULE_PATH + Query);
  }
  // The run, with the PIN in neither of its outputs.
  static ToolRun NoPin(const ToolRun &Run) {
    for (const char *Pin : {kPin, kWrongPin}) {
      EXPECT_EQ(Run.Out.find(Pin), std::string::npos) << Run.Out;
      EXPECT_EQ(Run.Err.find(Pin), std::string::npos) << Run.Err;
    }
    return Run;
  }
};

TEST_F(TokenSigning, TokenKeySignsThePemKeysCapsuleAndEveryToolVerifiesWithItsPublicKey) {
  const ToolRun Sign = NoPin(Tool("sign --key " + Uri("object=signer") + " --pin-file pin --out token.bin fv.bin"));
  ASSERT_EQ(Sign.Exit, 0) << Sign.Err;
  // PKCS#1 v1.5 is deterministic: the token's capsule is the PEM key's.
  EXPECT_EQ(Read("token.bin"), Read("pem.bin"));

  const std::string Public = Uri("object=signer;type=public");
  const ToolRun Verify = NoPin(Tool("verify --key " + Public + " token.bin"));
  EXPECT_EQ(Verify.Out, "EFI_SUCCESS\n") << Verify.Err;
  // A private key's modulus serves too, once logged in.
  const ToolRun Private =
      NoPin(Tool("verify --key " + Uri("object=signer;type=private", "&pin-source=" + Path("pin")) + " token.bin"));
  EXPECT_EQ(Private.Out, "EFI_SUCCESS\n") << Private.Err;
  const ToolRun Inspect = NoPin(Tool("inspect token.bin --json --key " + Public));
  ASSERT_EQ(Inspect.Exit, 0) << Inspect.Err;
  const json Keys = json::parse(Inspect.Out)["keys"];
  ASSERT_EQ(Keys.size(), 1u);
  EXPECT_EQ(Keys[0]["matches_claim"], true);
  EXPECT_EQ(Keys[0]["verifies"], true);
  const ToolRun Detached =
      NoPin(Shell("openssl dgst -sha256 -sign signer.pem -out fv.sig fv.bin && " + Quote(CAPSULE_TOOL_PATH) +
                  " sign --signature fv.sig --key " + Public + " --out detached.bin fv.bin"));
  EXPECT_EQ(Detached.Exit, 0) << Detached.Err;
  EXPECT_EQ(Read("detached.bin"), Read("pem.bin"));

  // The whole update path in the emulator and on the board, the key provider
  // serving the token's key.
  const ToolRun Host = NoPin(PeiHost("--capsule token.bin --key " + Public));
  EXPECT_EQ(Host.Exit, 0) << Host.Out << Host.Err;
  if (std::system("command -v qemu-system-i386 >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "qemu-system-i386 is not installed (./scripts/setup installs QEMU): the board's run is skipped";
  }
  const ToolRun Board = NoPin(
      test_common::RunProgram(CAPSULE_BOARD_PATH, "run --capsule " + Quote(Path("token.bin")) + " --key " + Public));
  EXPECT_EQ(Board.Exit, 0) << Board.Out << Board.Err;
  EXPECT_NE(Board.Out.find("update path complete"), std::string::npos) << Board.Out;
}

// module-path in the URI, else CAPSULE_PKCS11_MODULE, else the modules
// registered with p11-kit (SoftHSM's package registers its module).
TEST_F(TokenSigning, ModuleComesFromTheUriThenTheEnvironmentThenP11KitsRegistration) {
  const std::string Bare = Quote("pkcs11:token=release;object=signer");
  const std::string Module = std::string("CAPSULE_PKCS11_MODULE=") + SOFTHSM2_MODULE_PATH + " ";
  const std::string Missing = "CAPSULE_PKCS11_MODULE=/nonexistent/module.so ";
  const std::string Sign = Quote(CAPSULE_TOOL_PATH) + " sign --pin-file pin --out out.bin fv.bin --key ";
  const ToolRun FromUri = NoPin(Shell(Missing + Sign + Uri("object=signer")));
  EXPECT_EQ(FromUri.Exit, 0) << FromUri.Err;
  const ToolRun FromEnvironment = NoPin(Shell(Module + Sign + Bare));
  EXPECT_EQ(FromEnvironment.Exit, 0) << FromEnvironment.Err;
  EXPECT_EQ(Read("out.bin"), Read("pem.bin"));
  const ToolRun Unloadable = NoPin(Shell(Missing + Sign + Bare));
  EXPECT_TRUE(RefusedWithOneLine(Unloadable));
  EXPECT_NE(Unloadable.Err.find("'/nonexistent/module.so' (CAPSULE_PKCS11_MODULE)"), std::string::npos)
      << Unloadable.Err;

  std::filesystem::remove(Path("out.bin"));
  const ToolRun Registered = NoPin(Shell(Sign + Bare));
  if (Registered.Exit != 0 && Registered.Err.find("no token") != std::string::npos) {
    GTEST_SKIP() << "SoftHSM's module is not registered with p11-kit here: " << Registered.Err;
  }
  EXPECT_EQ(Registered.Exit, 0) << Registered.Err;
  EXPECT_EQ(Read("out.bin"), Read("pem.bin"));
}

TEST_F(TokenSigning, PinComesFromAFileNamedByPinFileOrPinSourceOnly) {
  WriteText("pin-crlf", std::string(kPin) + "\r\n");
  const struct {
    std::string Arguments;
    std::string Stdin;
  } Accepted[] = {
      {"--pin-file pin --key " + Uri("object=signer"), "/dev/null"},
      {"--pin-file pin-crlf --key " + Uri("object=signer"), "/dev/null"},
      {"--pin-file - --key " + Uri("object=signer"), Path("pin")},
      {"--key " + Uri("object=signer", "&pin-source=file:" + Path("pin")), "/dev/null"},
      {"--key " + Uri("object=signer", "&pin-source=" + Path("pin")), "/dev/null"},
  };
  for (const auto &Case : Accepted) {
    SCOPED_TRACE(Case.Arguments);
    std::filesystem::remove(Path("out.bin"));
    const ToolRun Run = NoPin(Tool("sign --out out.bin fv.bin " + Case.Arguments, Case.Stdin));
    EXPECT_EQ(Run.Exit, 0) << Run.Err;
    EXPECT_EQ(Read("out.bin"), Read("pem.bin"));
  }
  const struct {
    std::string Arguments;
    const char *Says;
  } Refused[] = {
      {"--key " + Uri("object=signer", std::string("&pin-value=") + kPin), "pin-value"},
      {"--key " + Quote(std::string("pkcs11:token=release;object=signer;pin-value=") + kPin), "pin-value"},
      {"--key " + Uri("object=signer"), "give the PIN's file with --pin-file FILE or pin-source=FILE"},
      {"--pin-file pin --key " + Uri("object=signer", "&pin-source=" + Path("pin")), "PIN is named twice"},
      {"--pin-file pin --key signer.pem", "it goes with a pkcs11: --key"},
      {"--key " + Uri("object=signer", "&pin-source=env:PIN"), "pin-source must name a file"},
  };
  for (const auto &Case : Refused) {
    SCOPED_TRACE(Case.Arguments);
    const ToolRun Run = NoPin(Tool("sign --out refused.bin fv.bin " + Case.Arguments));
    EXPECT_TRUE(RefusedWithOneLine(Run));
    EXPECT_NE(Run.Err.find(Case.Says), std::string::npos) << Run.Err;
    EXPECT_FALSE(Exists("refused.bin"));
  }
  // One stream cannot be both the PIN and the volume.
  const ToolRun Both =
      NoPin(Tool("sign --out refused.bin --pin-file - --key " + Uri("object=signer") + " -", Path("pin")));
  EXPECT_TRUE(RefusedWithOneLine(Both));
  EXPECT_NE(Both.Err.find("standard input"), std::string::npos) << Both.Err;
  EXPECT_FALSE(Exists("refused.bin"));
}

// Each key the token cannot sign or verify capsules with, each URI that
// names none or several: one line, exit 2, nothing written, and what matched.
TEST_F(TokenSigning, KeysAndUrisTheTokenCannotServeAreOneLineExitTwo) {
  ASSERT_EQ(Shell("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ec.pem 2>/dev/null"
                  " && openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out rsa1024.pem 2>/dev/null")
                .Exit,
            0);
  Import("ec.pem", "ec", "02");
  Import("rsa1024.pem", "rsa1024", "03");
  InitToken("spare");
  Import("signer.pem", "signer", "01", "spare");
  WriteText("wrong-pin", std::string(kWrongPin) + "\n");
  const std::string Sign = "sign --out out.bin fv.bin --pin-file pin --key ";
  const struct {
    std::string Arguments;
    const char *Says;
  } Cases[] = {
      {"sign --out out.bin fv.bin --pin-file wrong-pin --key " + Uri("object=signer"),
       "token 'release' refuses the PIN"},
      {Sign + Uri("object=nosuch"), "no private key on token 'release' matches; the session sees"},
      {Sign + Uri("object=ec"), "is an EC key, not an RSA key"},
      {Sign + Uri("object=rsa1024"), "RSA-1024, not RSA-2048"},
      {Sign + Uri("id=%01;type=public"), "names no private key"},
      {"verify pem.bin --key " + Uri("object=ec;type=public"), "is an EC key, not an RSA key"},
      {"verify pem.bin --key " + Uri("object=rsa1024;type=public"), "RSA-1024, not RSA-2048"},
      {"verify pem.bin --key " + Uri("object=nosuch"), "no public key on token 'release' matches"},
      {"verify pem.bin --key " + Uri("object=signer;type=cert"), "names no key"},
      {"verify pem.bin --key " + Uri("object=signer;object=ec"), "names object twice"},
      {"verify pem.bin --key " + Uri("object=signer;color=red"), "path attribute p11-kit does not know"},
      {"verify pem.bin --key " + Uri("object=signer", "&module_path=x"), "query attribute module_path"},
      {"verify pem.bin --key " + Quote("pkcs11:token=nosuch?module-path=" SOFTHSM2_MODULE_PATH),
       "no token of the PKCS#11 module"},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Arguments);
    const ToolRun Run = NoPin(Tool(Case.Arguments));
    EXPECT_TRUE(RefusedWithOneLine(Run));
    EXPECT_NE(Run.Err.find(Case.Says), std::string::npos) << Run.Err;
    EXPECT_FALSE(Exists("out.bin"));
  }
  // What a URI that names several matched, each of them named.
  const ToolRun Keys = NoPin(Tool(Sign + Uri("type=private")));
  EXPECT_TRUE(RefusedWithOneLine(Keys));
  for (const char *Each : {"it matches 3 private keys", "'signer' (id 01)", "'ec' (id 02)", "'rsa1024' (id 03)"}) {
    EXPECT_NE(Keys.Err.find(Each), std::string::npos) << Keys.Err;
  }
  const ToolRun Tokens = NoPin(Tool(Sign + Quote("pkcs11:object=signer?module-path=" SOFTHSM2_MODULE_PATH)));
  EXPECT_TRUE(RefusedWithOneLine(Tokens));
  for (const char *Each : {"it matches 2 tokens", "'release'", "'spare'"}) {
    EXPECT_NE(Tokens.Err.find(Each), std::string::npos) << Tokens.Err;
  }
  EXPECT_FALSE(Exists("out.bin"));
}

}  // namespace
}  // namespace tools_test
