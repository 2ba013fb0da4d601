// Every tool's help and version as a user reads them: each command's help
// shows what its arguments are (FILE, DIR, N, not the parser's TEXT or UINT),
// defaults as the rest of the project writes them, no parser internals
// (choice lists, "Needs:", "Excludes:" run into the text), and --version
// names the tool.
#include <regex>
#include <string>
#include <vector>

#include "common/ToolFolder.h"

namespace tools_test {
namespace {

TEST_F(ToolFolder, EveryCommandsHelpNamesItsArgumentsAndEveryToolHasAVersion) {
  const struct {
    const char *Path;
    const char *Name;
    std::vector<std::string> Commands;
  } Tools[] = {
      {CAPSULE_TOOL_PATH,
       "capsule-tool",
       {"", "digest", "verify-signature", "volume", "sign", "verify", "inspect", "scatter"}},
      {PEI_HOST_PATH, "pei-host", {"", "replay"}},
      {CAPSULE_BOARD_PATH, "capsule-board", {"", "run", "replay", "flash", "show", "update"}},
      {MKFFS_PATH, "mkffs", {""}},
      {MKROM_PATH, "mkrom", {""}},
      {FOOTPRINT_PATH, "footprint", {""}},
  };
  // The parser's own placeholders, where the help should say what is meant.
  const std::regex Placeholder("\\b(TEXT|UINT|INT|FLOAT)\\b|Needs:|Excludes:|\\{");
  for (const auto &T : Tools) {
    for (const std::string &Command : T.Commands) {
      SCOPED_TRACE(std::string(T.Name) + " " + Command);
      const ToolRun Help = test_common::RunProgram(T.Path, Command + " --help");
      EXPECT_EQ(Help.Exit, 0) << Help.Err;
      EXPECT_NE(Help.Out.find("Usage:"), std::string::npos) << Help.Out;
      std::smatch Found;
      EXPECT_FALSE(std::regex_search(Help.Out, Found, Placeholder)) << "'" << Found.str() << "' in:\n" << Help.Out;
    }
    const ToolRun Version = test_common::RunProgram(T.Path, "--version");
    EXPECT_EQ(Version.Exit, 0) << T.Name;
    EXPECT_EQ(Version.Out, std::string(T.Name) + " 0.1.0\n");
  }
  // Defaults as the README and the other tools write them.
  EXPECT_NE(test_common::RunProgram(PEI_HOST_PATH, "--help").Out.find("--boot-mode N=0x12 "), std::string::npos);
  EXPECT_NE(test_common::RunProgram(CAPSULE_BOARD_PATH, "run --help").Out.find("--boot-mode N=0x12 "),
            std::string::npos);
  EXPECT_NE(test_common::RunProgram(MKFFS_PATH, "--help").Out.find("--base ADDRESS=0x4F000000 "), std::string::npos);
}

}  // namespace
}  // namespace tools_test
