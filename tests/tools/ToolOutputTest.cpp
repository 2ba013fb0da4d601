// Every file a tool writes appears whole or not at all: written beside its
// target and renamed into place, an existing file's permission bits kept, a
// symlink's target replaced and the link kept; a device written directly and
// "-" streamed to standard output. On a full file system (a small tmpfs in a
// mount namespace of the test's own) each writer fails with the system's
// reason, exit 2, and leaves the target as it was: absent, or the old file
// byte for byte, and no staging file behind.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/ToolFolder.h"
#include "host/platform/ModuleImage.h"

namespace tools_test {
namespace {

namespace fs = std::filesystem;

class ToolOutput : public SignedFolder {
 protected:
  // The permission bits of Name in the folder.
  unsigned Mode(const std::string &Name) const {
    struct stat Info;
    EXPECT_EQ(stat(Path(Name).c_str(), &Info), 0) << Name;
    return Info.st_mode & 07777;
  }
  // The names in Folder, staging files included.
  std::vector<std::string> Names(const std::string &Folder) const {
    std::vector<std::string> Found;
    for (const auto &Entry : fs::directory_iterator(Path(Folder))) {
      Found.push_back(Entry.path().filename().string());
    }
    std::sort(Found.begin(), Found.end());
    return Found;
  }
};

TEST_F(ToolOutput, ATargetIsReplacedWholeWithItsModeAndThroughItsSymlink) {
  ASSERT_EQ(Shell("mkdir out && printf old >out/kept.bin && chmod 0604 out/kept.bin && "
                  "ln -s kept.bin out/link.bin && mkdir sub && ln -s ../out/link.bin sub/chained.bin")
                .Exit,
            0);
  // Through two links to the file: the file replaced, its bits kept, the links left as links.
  ASSERT_EQ(Tool("sign --key signer.pem --out sub/chained.bin fv.bin").Exit, 0);
  EXPECT_EQ(Read("out/kept.bin"), Read("capsule.bin"));
  EXPECT_EQ(Mode("out/kept.bin"), 0604u);
  EXPECT_TRUE(fs::is_symlink(Path("out/link.bin")) && fs::is_symlink(Path("sub/chained.bin")));
  // A new file takes 0666 less the umask.
  ASSERT_EQ(Shell("umask 027 && " + Quote(CAPSULE_TOOL_PATH) + " volume --out out/new.bin").Exit, 0);
  EXPECT_EQ(Mode("out/new.bin"), 0640u);
  EXPECT_EQ(Names("out"), (std::vector<std::string>{"kept.bin", "link.bin", "new.bin"}));
  // A folder is no file to replace.
  const ToolRun Folder = Tool("volume --out out");
  EXPECT_TRUE(RefusedWithOneLine(Folder));
  EXPECT_NE(Folder.Err.find("it is a directory"), std::string::npos) << Folder.Err;
}

TEST_F(ToolOutput, DevicesAreWrittenDirectlyAndDashIsStandardOutput) {
  const ToolRun Null = Tool("sign --key signer.pem --out /dev/null fv.bin");
  EXPECT_EQ(Null.Exit, 0) << Null.Err;
  struct stat Info;
  ASSERT_EQ(stat("/dev/null", &Info), 0);
  EXPECT_TRUE(S_ISCHR(Info.st_mode));
  // The bytes on standard output, the summary on standard error, no file "-".
  const ToolRun Signed = Tool("sign --key signer.pem --out - fv.bin");
  EXPECT_EQ(Signed.Exit, 0) << Signed.Err;
  EXPECT_EQ(Bytes(Signed.Out.begin(), Signed.Out.end()), Read("capsule.bin"));
  EXPECT_EQ(Signed.Err.rfind("signed: standard output, 66080 bytes", 0), 0u) << Signed.Err;
  const ToolRun Volume = Tool("volume --out -");
  EXPECT_EQ(Bytes(Volume.Out.begin(), Volume.Out.end()), Read("fv.bin"));
  EXPECT_FALSE(Exists("-"));
  // A layout streamed from scatter into replay.
  const ToolRun Piped = Shell(Quote(CAPSULE_TOOL_PATH) + " scatter capsule.bin --out - 2>/dev/null | " +
                              Quote(PEI_HOST_PATH) + " replay - --key signer.pub.pem --json");
  EXPECT_EQ(Piped.Exit, 0) << Piped.Err;
  EXPECT_NE(Piped.Out.find("\"create_state\":\"EFI_SUCCESS\""), std::string::npos) << Piped.Out;
  EXPECT_FALSE(Exists("-"));
}

// The build's own tools and the gather's picture stream to standard output
// too; whatever they print beside the file then goes to standard error, and
// one stream is given one output only.
TEST_F(ToolOutput, BuildToolsAndTheMapStreamToStandardOutput) {
  const std::string Image = Quote(host::DefaultImagePath()), Ffs = Quote(host::DefaultFfsPath());
  const ToolRun Wrapped = Shell(Quote(MKFFS_PATH) + " " + Image + " --ffs - --size-report report.txt");
  ASSERT_EQ(Wrapped.Exit, 0) << Wrapped.Err;
  EXPECT_EQ(Wrapped.Out, test_common::ReadText(host::DefaultFfsPath()));
  EXPECT_NE(Wrapped.Err.find(" SHA-256 "), std::string::npos) << "the size report, beside the file";
  // The report's two lines once: written to standard output, not printed there as well.
  const ToolRun Report = Shell(Quote(MKFFS_PATH) + " " + Image + " --ffs again.ffs --size-report -");
  ASSERT_EQ(Report.Exit, 0) << Report.Err;
  EXPECT_EQ(std::count(Report.Out.begin(), Report.Out.end(), '\n'), 2) << Report.Out;
  EXPECT_NE(Report.Out.find("again.ffs SHA-256 "), std::string::npos) << Report.Out;
  EXPECT_TRUE(RefusedWithOneLine(Shell(Quote(MKFFS_PATH) + " " + Image + " --ffs - --volume -")));

  const ToolRun Rom = Shell(Quote(MKROM_PATH) + " --boot " + Quote(CAPSULE_BOARD_ELF_PATH) + " --ffs " + Ffs + " " +
                            Quote(host::DefaultAdapterFfsPath()) + " --out -");
  ASSERT_EQ(Rom.Exit, 0) << Rom.Err;
  EXPECT_EQ(Rom.Out, test_common::ReadText(CAPSULE_BOARD_ROM_PATH));

  // footprint's report once, as the file; how it moved against a baseline beside it.
  const ToolRun Costs = Shell(Quote(FOOTPRINT_PATH) + " --out - --baseline " + Quote(CAPSULE_FOOTPRINT_BASELINE));
  ASSERT_EQ(Costs.Exit, 0) << Costs.Err;
  EXPECT_EQ(Costs.Out.rfind("# CapsulePei.efi footprint", 0), 0u) << Costs.Out.substr(0, 200);
  EXPECT_EQ(Costs.Out.find("# CapsulePei.efi footprint", 1), std::string::npos) << "the report twice";
  EXPECT_EQ(Costs.Err.rfind("footprint against ", 0), 0u) << Costs.Err;

  const ToolRun Drawn = PeiHost("replay layout.json --map -");
  ASSERT_EQ(Drawn.Exit, 0) << Drawn.Err;
  EXPECT_EQ(Drawn.Out.rfind("<?xml", 0), 0u) << Drawn.Out.substr(0, 200);
  EXPECT_NE(Drawn.Err.find("CapsuleCoalesce:    EFI_SUCCESS\n"), std::string::npos) << Drawn.Err;
  EXPECT_NE(Drawn.Err.find("gather map:         standard output\n"), std::string::npos) << Drawn.Err;
  const ToolRun Named = PeiHost("--map main.svg");
  ASSERT_EQ(Named.Exit, 0) << Named.Err;
  EXPECT_NE(Named.Out.find("\ngather map: main.svg\n"), std::string::npos) << Named.Out;
  EXPECT_TRUE(Exists("main.svg"));
  EXPECT_FALSE(Exists("-"));
}

class FullDisk : public ToolOutput {
 protected:
  void SetUp() override {
    ToolOutput::SetUp();
    if (!FullDiskMountable()) {
      GTEST_SKIP() << FullDiskSkipReason();
    }
  }
};

TEST_F(FullDisk, EveryWriterLeavesNoPartialOutputAndAnExistingFileUnchanged) {
  const std::string Tool = Quote(CAPSULE_TOOL_PATH), PeiHost = Quote(PEI_HOST_PATH);
  const std::string Image = Quote(host::DefaultImagePath()), Ffs = Quote(host::DefaultFfsPath());
  ASSERT_EQ(Shell(Tool + " volume --out big.bin --size 1048576 && printf old >kept.bin").Exit, 0);
  const struct {
    std::string Command;
    const char *Target;  // under full/; "kept.bin" is there before the run
    bool Report;         // the tool's report comes first, on standard output
  } Writers[] = {
      {Tool + " sign --key signer.pem --out full/out.bin big.bin", "out.bin", false},
      {Tool + " sign --key signer.pem --out full/kept.bin big.bin", "kept.bin", false},
      {Tool + " volume --out full/kept.bin --size 1048576", "kept.bin", false},
      {Tool + " scatter capsule.bin --out full/out.json", "out.json", false},
      {PeiHost + " replay layout.json --json --dump full/dump", "dump", true},
      {PeiHost + " replay layout.json --json --map full/kept.bin", "kept.bin", true},
      {PeiHost + " --json --map full/out.svg", "out.svg", true},
      {Quote(MKFFS_PATH) + " " + Image + " --ffs full/out.ffs", "out.ffs", false},
      {Quote(MKROM_PATH) + " --boot " + Quote(CAPSULE_BOARD_ELF_PATH) + " --ffs " + Ffs + " --out full/kept.bin",
       "kept.bin", false},
      {Quote(FOOTPRINT_PATH) + " --out full/out.txt", "out.txt", true},
      {Quote(CAPSULE_BOARD_PATH) + " flash --key signer.pub.pem --out full/kept.bin", "kept.bin", false},
  };
  for (const auto &W : Writers) {
    SCOPED_TRACE(W.Command);
    const bool Kept = std::string(W.Target) == "kept.bin";
    const ToolRun Run = OnFullDisk(Kept ? "cp kept.bin full/kept.bin" : "true", W.Command);
    EXPECT_EQ(test_common::ReadText(Path("status")), "2\n");
    EXPECT_TRUE(test_common::IsOneLine(Run.Err)) << Run.Err;
    EXPECT_NE(Run.Err.find("No space left on device"), std::string::npos) << Run.Err;
    EXPECT_EQ(Run.Out.empty(), !W.Report) << Run.Out;
    // Nothing new but the dump folder, and in it no file.
    const std::string Left = test_common::ReadText(Path("left"));
    EXPECT_EQ(Left, Kept ? "full/kept.bin\n" : std::string(W.Target) == "dump" ? "full/dump\n" : "") << Left;
    EXPECT_EQ(test_common::ReadText(Path("kept")), Kept ? "same\n" : "");
  }
}

}  // namespace
}  // namespace tools_test
