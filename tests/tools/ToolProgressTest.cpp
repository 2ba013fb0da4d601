// Progress of long work as a user at a terminal sees it: scatter writing, and
// replay reading, a layout of more than 64 MiB draw one line on standard
// error while it is a terminal (a pseudo-terminal here), and erase it when
// done; not on a pipe or a file, not with --json, not for a small layout.
// The output itself is the same either way.
#include <string>

#include "common/ToolFolder.h"

namespace tools_test {
namespace {

using test_common::RunOnTerminal;

class ToolProgress : public ToolFolder {
 protected:
  void SetUp() override {
    ToolFolder::SetUp();
    ASSERT_NE(MakeKey("signer"), nullptr);
    // 40 MiB of capsule: a layout of some 80 MiB of hex.
    ASSERT_EQ(Tool("volume --out big-fv.bin --size " + std::to_string(40 << 20)).Exit, 0);
    ASSERT_EQ(Tool("sign --key signer.pem --out big.bin big-fv.bin").Exit, 0);
    ASSERT_FALSE(SignedCapsule("signer", "small.bin").empty());
  }
  ToolRun CapsuleToolOnTerminal(const std::string &Arguments) const {
    return RunOnTerminal("/bin/sh",
                         "-c " + Quote("cd " + Quote(Path("")) + " && " + Quote(CAPSULE_TOOL_PATH) + " " + Arguments));
  }
};

// A line drawn in place: a carriage return, Label, the count, and the erase at the end.
void ExpectProgress(const ToolRun &Run, const std::string &Label, const std::string &Total) {
  EXPECT_EQ(Run.Err.rfind("\r" + Label + ": 0 of " + Total + "\033[K", 0), 0u) << Run.Err;
  EXPECT_GE(Run.Err.size(), 4u);
  EXPECT_EQ(Run.Err.substr(Run.Err.size() - 4), "\r\033[K") << Run.Err;
}

TEST_F(ToolProgress, ScatterOfALargeLayoutShowsItsWritingOnATerminalOnly) {
  const ToolRun OnTerminal = CapsuleToolOnTerminal("scatter big.bin --out tty.json");
  ASSERT_EQ(OnTerminal.Exit, 0) << OnTerminal.Err;
  ExpectProgress(OnTerminal, "capsule-tool scatter: writing the layout", "80 MiB");
  EXPECT_EQ(OnTerminal.Out.rfind("layout: tty.json, ", 0), 0u) << OnTerminal.Out;

  const ToolRun Piped = Tool("scatter big.bin --out piped.json");
  ASSERT_EQ(Piped.Exit, 0) << Piped.Err;
  EXPECT_EQ(Piped.Err, "");
  EXPECT_EQ(Read("tty.json"), Read("piped.json"));
  for (const char *Quiet : {"scatter big.bin --out quiet.json --json", "scatter small.bin --out small.json"}) {
    SCOPED_TRACE(Quiet);
    const ToolRun Run = CapsuleToolOnTerminal(Quiet);
    ASSERT_EQ(Run.Exit, 0) << Run.Err;
    EXPECT_EQ(Run.Err, "");
  }
}

TEST_F(ToolProgress, ReplayOfALargeLayoutShowsItsReadingOnATerminalOnly) {
  ASSERT_EQ(Tool("scatter big.bin --out big.json --layout contiguous").Exit, 0);
  ASSERT_EQ(Tool("scatter small.bin --out small.json").Exit, 0);
  const ToolRun OnTerminal = RunOnTerminal(PEI_HOST_PATH, "replay " + Quote(Path("big.json")));
  const ToolRun Piped = PeiHost("replay big.json");
  ASSERT_EQ(OnTerminal.Exit, 0) << OnTerminal.Err;
  ASSERT_EQ(Piped.Exit, 0) << Piped.Err;
  ExpectProgress(OnTerminal, "pei-host replay: reading the layout", "80 MiB");
  EXPECT_EQ(OnTerminal.Out, Piped.Out);
  EXPECT_EQ(Piped.Err, "");
  for (const std::string &Quiet : {Quote(Path("big.json")) + " --json", Quote(Path("small.json"))}) {
    SCOPED_TRACE(Quiet);
    const ToolRun Run = RunOnTerminal(PEI_HOST_PATH, "replay " + Quiet);
    ASSERT_EQ(Run.Exit, 0) << Run.Err;
    EXPECT_EQ(Run.Err, "");
  }
}

}  // namespace
}  // namespace tools_test
