// pei-host on input it cannot use, through the built program: directories,
// FIFOs, devices, missing and oversized files as --capsule, --ffs, --key or a
// layout, each refused in one line with exit 2 before it is read whole;
// options the run would ignore, refused as usage errors; standard input as
// any one input; and the help and version texts.
#include <vector>

#include "CapsuleToolTestSupport.h"

namespace tools_test {
namespace {

class PeiHostInput : public ToolFolder {
 protected:
  void SetUp() override {
    ToolFolder::SetUp();
    MakeKey("signer");
    SignedCapsule("signer", "capsule.bin");
    ASSERT_EQ(Tool("scatter capsule.bin --out layout.json").Exit, 0);
    ASSERT_EQ(Shell("mkdir dir && mkfifo fifo").Exit, 0);
  }
};

TEST_F(PeiHostInput, RefusesDirectoriesFifosDevicesAndOversizedFilesBeforeReadingThem) {
  Sparse("key-large.pem", 65537);
  Sparse("capsule-large.bin", (64ull << 20) + 1);
  Sparse("ffs-large.ffs", (16ull << 20) + 1);
  Sparse("layout-large.json", (2ull << 30) + (1ull << 20) + 1);
  const struct {
    std::string Command;
    const char *TooLarge;
    const char *Bound;
  } Commands[] = {
      {"--capsule @ --key signer.pub.pem", "capsule-large.bin", "64 MiB"},
      {"--key @", "key-large.pem", "65536 bytes"},
      {"--ffs @", "ffs-large.ffs", "16 MiB"},
      {"replay @", "layout-large.json", "1 GiB of memory"},
      {"replay layout.json --key @", "key-large.pem", "65536 bytes"},
  };
  const struct {
    std::string Input;
    const char *Named;
  } Unusable[] = {
      {"dir", "a directory"}, {"fifo", "a FIFO"},   {"/dev/zero", "a character device"},
      {"missing", "missing"}, {"''", "empty path"},
  };
  for (const auto &C : Commands) {
    std::vector<std::pair<std::string, std::string>> Inputs;
    for (const auto &U : Unusable) {
      Inputs.push_back({U.Input, U.Named});
    }
    Inputs.push_back({C.TooLarge, C.Bound});
    for (const auto &[Input, Named] : Inputs) {
      std::string Command = C.Command;
      Command.replace(Command.find('@'), 1, Input);
      SCOPED_TRACE(Command);
      const ToolRun Run = PeiHost(Command + " --json");
      EXPECT_TRUE(RefusedWithOneLine(Run));
      EXPECT_EQ(Run.Err.rfind("pei-host", 0), 0u) << Run.Err;
      EXPECT_NE(Run.Err.find(Named), std::string::npos) << Run.Err;
    }
  }
}

// Standard input serves as the one file a command reads, and a stream that
// never ends is refused as soon as it passes the input's bound.
TEST_F(PeiHostInput, StandardInputServesAsAnyOneInput) {
  const ToolRun Capsule = PeiHost("--capsule - --key signer.pub.pem --json <capsule.bin");
  EXPECT_EQ(Capsule.Exit, 0) << Capsule.Err;
  const ToolRun Key = PeiHost("replay layout.json --key - --json <signer.pub.pem");
  EXPECT_EQ(Key.Exit, 0) << Key.Err;
  EXPECT_NE(Key.Out.find("\"authenticate\":\"EFI_SUCCESS\""), std::string::npos) << Key.Out;
  for (const char *Command : {"--key - </dev/zero", "--capsule - --key signer.pub.pem </dev/zero"}) {
    SCOPED_TRACE(Command);
    const ToolRun Run = PeiHost(Command);
    EXPECT_TRUE(RefusedWithOneLine(Run));
    EXPECT_NE(Run.Err.find("standard input holds more than"), std::string::npos) << Run.Err;
  }
  const ToolRun Zeros = PeiHost("replay - </dev/zero");
  EXPECT_TRUE(RefusedWithOneLine(Zeros));
  EXPECT_NE(Zeros.Err.find("line 1, column 1: expected '{'"), std::string::npos) << Zeros.Err;
}

// An option the run would not use is a usage error (exit 2, named), not
// silently dropped.
TEST_F(PeiHostInput, OptionsTheRunWouldIgnoreAreUsageErrors) {
  const struct {
    const char *Arguments;
    const char *Named;
  } Cases[] = {
      {"--capsule capsule.bin --key signer.pub.pem --no-capsule", "--capsule"},
      {"--capsule capsule.bin --key signer.pub.pem --boot-mode 0x11", "--capsule"},
      {"--key signer.pub.pem --no-capsule", "--key"},
      {"--seed 3 --boot-mode 0", "--seed"},
      {"--primary-only --no-policy-hob", "--primary-only"},
      {"--json replay layout.json", "--json"},
      {"--ffs x.ffs replay layout.json", "--ffs"},
      {"replay layout.json --dump ''", "--dump"},
      {"replay layout.json --primary-only", "--primary-only"},
      {"--capsule - --key -", "standard input"},
      {"replay - --key -", "standard input"},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Arguments);
    const ToolRun Run = PeiHost(C.Arguments);
    EXPECT_EQ(Run.Exit, 2) << Run.Err;
    EXPECT_TRUE(Run.Out.empty()) << Run.Out;
    EXPECT_NE(Run.Err.find(C.Named), std::string::npos) << Run.Err;
  }
}

TEST_F(PeiHostInput, HelpShowsNoParserInternalsAndVersionNamesTheTool) {
  for (const char *Command : {"--help", "replay --help"}) {
    const ToolRun Run = PeiHost(Command);
    EXPECT_EQ(Run.Exit, 0) << Command;
    EXPECT_EQ(Run.Out.find('{'), std::string::npos) << Command << ":\n" << Run.Out;
    EXPECT_NE(Run.Out.find("Usage:"), std::string::npos) << Command;
  }
  const ToolRun Version = PeiHost("--version");
  EXPECT_EQ(Version.Exit, 0);
  EXPECT_EQ(Version.Out, "pei-host 0.1.0\n");
}

}  // namespace
}  // namespace tools_test
