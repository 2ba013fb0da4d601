// pei-host's options that the run would ignore, refused as usage errors (what
// no input path takes, for every tool, is in ToolInputTest.cpp); and the help
// and version texts.
#include <vector>

#include "common/ToolFolder.h"

namespace tools_test {
namespace {

using PeiHostInput = SignedFolder;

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
