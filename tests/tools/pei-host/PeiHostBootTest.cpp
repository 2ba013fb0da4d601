// The pei-host program's boot as a user runs it: the log of each step, the
// other boot modes, exit codes, one-line reasons and the help text.
#include <gtest/gtest.h>

#include <string>

#include "common/ToolRun.h"

namespace tools_test {
namespace {

using test_common::ToolRun;

// Passes Arguments on as one string to the program at PEI_HOST_PATH; the result keeps the exit
// code, stdout and stderr apart, so each test can check them separately.
ToolRun RunPeiHost(const std::string &Arguments) { return test_common::RunProgram(PEI_HOST_PATH, Arguments); }

TEST(PeiHost, BootsWithNoArguments) {
  const ToolRun R = RunPeiHost("");
  EXPECT_EQ(R.Exit, 0) << R.Err;
  EXPECT_TRUE(R.Err.empty()) << R.Err;
  // Each text is looked up on its own in the whole log, so their order is not checked.
  for (const char *Line : {"module runs in place from flash", "CapsulePpi published from flash", "shadowed: copy at",
                           "CapsulePpi re-published from memory"}) {
    EXPECT_NE(R.Out.find(Line), std::string::npos) << Line << "\n" << R.Out;
  }
}

TEST(PeiHost, OtherBootModesGatherNothing) {
  for (const char *Arguments : {"--boot-mode 0", "--no-capsule"}) {
    const ToolRun R = RunPeiHost(Arguments);
    EXPECT_EQ(R.Exit, 0) << Arguments << ": " << R.Err;
    // This line shows that the boot got past shadowing; without it, a run that stopped early would
    // also pass the check below for an absent CapsuleCoalesce.
    EXPECT_NE(R.Out.find("CapsulePpi re-published from memory"), std::string::npos) << R.Out;
    EXPECT_EQ(R.Out.find("CapsuleCoalesce"), std::string::npos) << Arguments << "\n" << R.Out;
  }
}

TEST(PeiHost, S3ResumeBootStaysInFlash) {
  const ToolRun R = RunPeiHost("--boot-mode 0x11");
  EXPECT_EQ(R.Exit, 0) << R.Err;
  EXPECT_NE(R.Out.find("S3 resume"), std::string::npos) << R.Out;
  // An absence check holds only while the wording does: BootsWithNoArguments expects "shadowed:
  // copy at" in a default boot, so a reworded log fails there first.
  EXPECT_EQ(R.Out.find("shadowed"), std::string::npos) << R.Out;
}

TEST(PeiHost, FailureExitsNonZeroWithOneLine) {
  const ToolRun R = RunPeiHost("--ffs /nonexistent/CapsulePei.ffs");
  EXPECT_NE(R.Exit, 0);
  // rfind from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(R.Err.rfind("pei-host: ", 0), 0u) << R.Err;
  EXPECT_NE(R.Err.find("/nonexistent/CapsulePei.ffs"), std::string::npos) << R.Err;
  EXPECT_TRUE(test_common::IsOneLine(R.Err)) << R.Err;  // exactly one line
}

TEST(PeiHost, HelpSaysWhatItDoes) {
  const ToolRun R = RunPeiHost("--help");
  EXPECT_EQ(R.Exit, 0);
  EXPECT_NE(R.Out.find("boots the emulated PEI platform"), std::string::npos) << R.Out;
  EXPECT_NE(R.Out.find("--boot-mode"), std::string::npos) << R.Out;
}

TEST(PeiHost, UnknownOptionIsAUsageError) {
  const ToolRun R = RunPeiHost("--no-such-option");
  EXPECT_NE(R.Exit, 0);
  EXPECT_FALSE(R.Err.empty());
}

}  // namespace
}  // namespace tools_test
