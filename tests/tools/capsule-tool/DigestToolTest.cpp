// capsule-tool digest, run as a program: its output against OpenSSL, its exit
// codes and its one-line reasons.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "common/HashTestSupport.h"
#include "common/ToolRun.h"

namespace hash_test {
namespace {

using test_common::ReadText;
using test_common::ToolRun;

// Runs the tool with Arguments (already quoted), standard input from StdinPath.
ToolRun RunTool(const std::string &Arguments, const std::string &StdinPath = "/dev/null") {
  return test_common::RunProgram(CAPSULE_TOOL_PATH, Arguments, StdinPath);
}

std::string Hex(const std::vector<uint8_t> &Bytes) {
  std::string Text;
  char Pair[3];
  for (uint8_t Byte : Bytes) {
    std::snprintf(Pair, sizeof(Pair), "%02x", Byte);
    Text += Pair;
  }
  return Text;
}

class DigestTool : public ::testing::Test {
 protected:
  void SetUp() override {
    Path = ::testing::TempDir() + "digest-input-" + std::to_string(getpid()) + ".bin";
    Message = RandomBytes(77, 100000);
    std::ofstream(Path, std::ios::binary).write(reinterpret_cast<const char *>(Message.data()), Message.size());
  }
  void TearDown() override { std::remove(Path.c_str()); }
  std::string Path;
  std::vector<uint8_t> Message;
};

TEST_F(DigestTool, PrintsLowercaseHexDigestOfFileAndOfStandardInput) {
  for (const Algorithm &A : Algorithms()) {
    const std::string Expected = Hex(OpenSslDigest(A, Message)) + "\n";
    const ToolRun FromFile = RunTool(std::string("digest --alg ") + A.Name + " '" + Path + "'");
    EXPECT_EQ(FromFile.Exit, 0) << FromFile.Err;
    EXPECT_EQ(FromFile.Out, Expected) << A.Name;
    EXPECT_EQ(FromFile.Err, "");
    const ToolRun FromStdin = RunTool(std::string("digest --alg ") + A.Name + " -", Path);
    EXPECT_EQ(FromStdin.Exit, 0) << FromStdin.Err;
    EXPECT_EQ(FromStdin.Out, Expected) << A.Name;
  }
  const ToolRun Empty = RunTool("digest --alg sha256 -");
  EXPECT_EQ(Empty.Out, Hex(OpenSslDigest(AlgorithmNamed("sha256"), {})) + "\n");
}

// A missing file and an unknown algorithm: exit 2, nothing on standard output,
// one line on standard error that names the problem.
TEST_F(DigestTool, RefusesMissingFileAndUnknownAlgorithmWithExitCode2) {
  const struct {
    std::string Arguments;
    std::string Named;
  } Cases[] = {
      {"digest --alg sha256 '" + Path + ".missing'", Path + ".missing"},
      {"digest --alg md5 '" + Path + "'", "md5"},
      {"digest --alg SHA256 '" + Path + "'", "SHA256"},
  };
  for (const auto &Case : Cases) {
    const ToolRun Run = RunTool(Case.Arguments);
    EXPECT_EQ(Run.Exit, 2) << Case.Arguments;
    EXPECT_EQ(Run.Out, "") << Case.Arguments;
    ASSERT_FALSE(Run.Err.empty()) << Case.Arguments;
    EXPECT_EQ(Run.Err.find('\n'), Run.Err.size() - 1) << Run.Err;
    EXPECT_NE(Run.Err.find(Case.Named), std::string::npos) << Run.Err;
  }
}

}  // namespace
}  // namespace hash_test
