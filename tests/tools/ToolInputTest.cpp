// Every input of every tool on what no input path should take: a directory,
// a FIFO, /dev/zero, an empty file, a file one byte over the input's bound,
// a missing file, standard input named twice, and standard input that never
// ends. Each is refused before it is read, in one line naming the tool and
// the input, with exit 2 and nothing written; the bounds are the table's
// (tools/common/InputLimits.h). Standard input then serves as any one input.
#include <string>
#include <vector>

#include "common/ToolFolder.h"
#include "host/platform/ModuleImage.h"

namespace tools_test {
namespace {

// Runs the tools as shell commands in a scratch folder and checks how each treats its inputs. The
// fixture's setup adds the awkward files to what SignedFolder provides; the first test puts them,
// one at a time, into the marked place of each command in a table and expects a refusal. The
// second test names standard input twice in one command, and the third feeds good data through it
// and expects the normal result. The tests share the fixture's file names and the Program
// constants, whose prefix is matched against the start of standard error.
class ToolInput : public SignedFolder {
 protected:
  void SetUp() override {
    SignedFolder::SetUp();
    // One && chain gives one exit code for all the preparations, and a failure here keeps the test
    // bodies from running. It has to follow the base setup, which supplies signer.pem and fv.bin.
    // fv.sig is a real signature of fv.bin, so the commands that name it beside the input under
    // test have a genuine one.
    ASSERT_EQ(Shell("openssl dgst -sha256 -sign signer.pem -out fv.sig fv.bin && mkdir dir && mkfifo fifo && "
                    "touch empty")
                  .Exit,
              0);
  }
};

// The program and its one-line prefix.
struct Program {
  const char *Path;
  // Compared with the very start of standard error. Some prefixes end in a colon and a space; the
  // others stop after the name, so they also match when a subcommand follows it, as in
  // "capsule-tool scatter: ".
  const char *Prefix;
};
const Program kCapsuleTool = {CAPSULE_TOOL_PATH, "capsule-tool"};
const Program kPeiHost = {PEI_HOST_PATH, "pei-host"};
const Program kCapsuleBoard = {CAPSULE_BOARD_PATH, "capsule-board"};
const Program kMkffs = {MKFFS_PATH, "mkffs: "};
const Program kMkrom = {MKROM_PATH, "mkrom: "};
const Program kFootprint = {FOOTPRINT_PATH, "footprint: "};

// Quoted because the result is pasted into command text that a shell parses.
std::string Built(const std::string &Path) { return Quote(Path); }

TEST_F(ToolInput, EveryInputOfEveryToolRefusesWhatItCannotReadBeforeReadingIt) {
  const std::string Image = Built(host::DefaultImagePath()), Ffs = Built(host::DefaultFfsPath());
  // The map is looked for beside the image: the path is cut at its last dot and given the new
  // extension, so dir/a.efi becomes dir/a.map.
  const std::string Map = Built(host::DefaultImagePath().substr(0, host::DefaultImagePath().rfind('.')) + ".map");
  const std::string Boot = Built(CAPSULE_BOARD_ELF_PATH);
  // Each command names the input under test with @; Over is a size one byte
  // past its bound (0: no bound); EmptyRefused says an empty file is no such
  // input (for the others an empty file is an input the command judges: the
  // module's framing verdict on an empty capsule, the digest of nothing).
  const struct {
    Program Tool;
    // Shell text, not an argument list: the PKCS#11 URI carries its own single quotes because its
    // semicolon would otherwise end the command.
    std::string Command;
    // The ull suffixes matter: 2 << 30 does not fit a 32-bit int. The bounds differ by use: sign
    // takes at most 256 MiB less 544 bytes, while verify and inspect take a full 256 MiB.
    uint64_t Over;
    bool EmptyRefused;
    // Relative to the test's folder, or null where the command names no output file. Rows share
    // names such as out.bin, so a file left by one row would fail later rows too.
    const char *Output;  // must not appear
  } Inputs[] = {
      {kCapsuleTool, "verify --key @ capsule.bin", 65537, true, nullptr},
      {kCapsuleTool, "verify --key signer.pub.pem @", (256ull << 20) + 1, false, nullptr},
      {kCapsuleTool, "sign --key @ --out out.bin fv.bin", 65537, true, "out.bin"},
      {kCapsuleTool, "sign --signature @ --key signer.pub.pem --out out.bin fv.bin", 257, true, "out.bin"},
      {kCapsuleTool, "sign --key signer.pem --out out.bin @", (256ull << 20) - 543, true, "out.bin"},
      {kCapsuleTool, "sign --key 'pkcs11:token=t;object=o' --pin-file @ --out out.bin fv.bin", 257, true, "out.bin"},
      {kCapsuleTool, "inspect @ --json", (256ull << 20) + 1, false, nullptr},
      {kCapsuleTool, "scatter @ --out out.json", (256ull << 20) + 1, true, "out.json"},
      {kCapsuleTool, "volume --out out.bin --payload @", (16ull << 20) - 24, false, nullptr},
      {kCapsuleTool, "digest --alg sha256 @", 0, false, nullptr},
      {kCapsuleTool, "verify-signature --key @ --signature fv.sig fv.bin", 65537, true, nullptr},
      {kCapsuleTool, "verify-signature --key signer.pub.pem --signature @ fv.bin", 257, true, nullptr},
      {kCapsuleTool, "verify-signature --key signer.pub.pem --signature fv.sig @", 0, false, nullptr},
      {kPeiHost, "--capsule @ --key signer.pub.pem --json", (64ull << 20) + 1, true, nullptr},
      {kPeiHost, "--key @ --json", 65537, true, nullptr},
      {kPeiHost, "--ffs @ --json", (16ull << 20) + 1, true, nullptr},
      {kPeiHost, "replay @ --json", (2ull << 30) + (1ull << 20) + 1, true, nullptr},
      {kPeiHost, "replay layout.json --key @ --json", 65537, true, nullptr},
      {kCapsuleBoard, "run --capsule @ --key signer.pub.pem --json", (64ull << 20) + 1, true, nullptr},
      {kCapsuleBoard, "run --key @ --json", 65537, true, nullptr},
      {kCapsuleBoard, "replay @ --json", (2ull << 30) + (1ull << 20) + 1, true, nullptr},
      {kCapsuleBoard, "replay layout.json --key @ --json", 65537, true, nullptr},
      {kCapsuleBoard, "flash --out out.bin --key @", 65537, true, "out.bin"},
      {kCapsuleBoard, "flash --out out.bin --key signer.pub.pem --volume @", (1ull << 20) + 1, true, "out.bin"},
      {kCapsuleBoard, "show @ --json", (4ull << 20) + 1, true, nullptr},
      {kCapsuleBoard, "update @ capsule.bin --json", (4ull << 20) + 1, true, nullptr},
      {kCapsuleBoard, "update flash.img @ --json", (2ull << 20) + 1, true, nullptr},
      {kMkffs, "@ --ffs out.ffs", (16ull << 20) + 1, true, "out.ffs"},
      {kMkrom, "--boot @ --ffs " + Ffs + " --out out.rom", (16ull << 20) + 1, true, "out.rom"},
      {kMkrom, "--boot " + Boot + " --ffs @ --out out.rom", (16ull << 20) + 1, true, "out.rom"},
      {kFootprint, "--image @ --ffs " + Ffs + " --map " + Map + " --out out.txt", (16ull << 20) + 1, true, "out.txt"},
      {kFootprint, "--image " + Image + " --ffs @ --map " + Map + " --out out.txt", (16ull << 20) + 1, true, "out.txt"},
      {kFootprint, "--image " + Image + " --ffs " + Ffs + " --map @ --out out.txt", (64ull << 20) + 1, true, "out.txt"},
      {kFootprint, "--image " + Image + " --ffs " + Ffs + " --map " + Map + " --baseline @ --out out.txt",
       (1ull << 20) + 1, true, "out.txt"},
  };
  for (const auto &In : Inputs) {
    struct Case {
      std::string Input;
      std::string Says;
      // An empty standard input by default, so a tool that reads it by mistake meets its end at
      // once instead of waiting.
      std::string Stdin = "/dev/null";
    };
    // A plain open of a FIFO for reading waits for a writer, and none ever comes here, so a tool
    // has to find out the file's type first. A row runs four to seven cases: digest, with neither
    // a bound nor a refusal of empty files, has four; verify's key, with both, has seven.
    std::vector<Case> Cases = {{"dir", "a directory"},
                               {"fifo", "a FIFO"},
                               {"/dev/zero", "a character device"},
                               {"missing", "No such file or directory"}};
    if (In.EmptyRefused) {
      // An empty Says is found in every string, so this case checks the refusal and its prefix but
      // not the reason.
      Cases.push_back({"empty", ""});
    }
    // An input without a bound gets neither case: it would read /dev/zero forever.
    if (In.Over != 0) {
      // Set up anew for each bounded row, because the rows share the folder and the message must
      // give this row's size, for example "65537 bytes".
      Sparse("over", In.Over);
      Cases.push_back({"over", std::to_string(In.Over) + " bytes"});
      // A stream that never ends is read no further than the bound.
      Cases.push_back({"-", "", "/dev/zero"});
    }
    for (const Case &C : Cases) {
      std::string Command = In.Command;
      // Replaces the first @ only, so the marker must come before any other @ in the command. A
      // row without one would throw here, as find returns npos. The input goes in unquoted and
      // must need no quoting.
      Command.replace(Command.find('@'), 1, C.Input);
      SCOPED_TRACE(std::string(In.Tool.Prefix) + " " + Command + " <" + C.Stdin);
      const ToolRun Run = Shell(Quote(In.Tool.Path) + " " + Command + " <" + Quote(C.Stdin));
      EXPECT_TRUE(RefusedWithOneLine(Run));
      // rfind with position 0 can match only at the start, so this is a prefix test.
      EXPECT_EQ(Run.Err.rfind(In.Tool.Prefix, 0), 0u) << Run.Err;
      EXPECT_NE(Run.Err.find(C.Says), std::string::npos) << Run.Err;
      if (In.Output != nullptr) {
        // Checked after every case, so the trace names the input that let the output appear.
        EXPECT_FALSE(Exists(In.Output)) << In.Output;
      }
    }
  }
}

TEST_F(ToolInput, StandardInputFeedsOneInputOfACommandOnly) {
  const std::string Ffs = Built(host::DefaultFfsPath());
  const struct {
    Program Tool;
    std::string Command;
  } Commands[] = {
      {kCapsuleTool, "verify --key - -"},
      {kCapsuleTool, "sign --key - --out out.bin -"},
      {kCapsuleTool, "sign --signature - --key - --out out.bin fv.bin"},
      {kCapsuleTool, "sign --key 'pkcs11:token=t;object=o' --pin-file - --out out.bin -"},
      {kCapsuleTool, "verify-signature --key - --signature - fv.bin"},
      {kCapsuleTool, "verify-signature --key signer.pub.pem --signature - -"},
      {kPeiHost, "--capsule - --key -"},
      {kPeiHost, "replay - --key -"},
      {kCapsuleBoard, "run --capsule - --key -"},
      {kCapsuleBoard, "replay - --key -"},
      {kCapsuleBoard, "flash --out out.bin --key - --volume -"},
      {kMkrom, "--boot - --ffs - --out out.rom"},
      {kFootprint, "--image - --ffs - --out out.txt"},
  };
  for (const auto &C : Commands) {
    SCOPED_TRACE(std::string(C.Tool.Prefix) + " " + C.Command);
    // Standard input is a finite, readable file, so the refusal has to come from naming it twice
    // and not from what it holds.
    const ToolRun Run = Shell(Quote(C.Tool.Path) + " " + C.Command + " <capsule.bin");
    EXPECT_TRUE(RefusedWithOneLine(Run));
    EXPECT_EQ(Run.Err.rfind(C.Tool.Prefix, 0), 0u) << Run.Err;
    EXPECT_NE(Run.Err.find("standard input"), std::string::npos) << Run.Err;
    // All three names are checked after every command, whichever of them the command would write.
    EXPECT_FALSE(Exists("out.bin") || Exists("out.rom") || Exists("out.txt"));
  }
}

// Within its bound, standard input serves as the file it stands for.
TEST_F(ToolInput, StandardInputServesAsAnyOneInput) {
  const ToolRun Inspect = Tool("inspect - --json", Path("capsule.bin"));
  EXPECT_EQ(Inspect.Exit, 0) << Inspect.Err;
  const ToolRun Sign = Tool("sign --signature - --key signer.pub.pem --out out.bin fv.bin", Path("fv.sig"));
  EXPECT_EQ(Sign.Exit, 0) << Sign.Err;
  // Attaching the ready signature must give the same bytes as the folder's own capsule, which
  // needs both to carry the same signature of fv.bin.
  EXPECT_EQ(Read("out.bin"), Read("capsule.bin"));
  // A real pipe, unlike a redirected file, has no size to ask for in advance.
  const ToolRun Piped = Shell("cat capsule.bin | " + Quote(CAPSULE_TOOL_PATH) + " verify --key signer.pub.pem -");
  EXPECT_EQ(Piped.Out, "EFI_SUCCESS\n") << Piped.Err;
  // The redirection is part of the argument text, so it relies on PeiHost passing that text to a
  // shell.
  const ToolRun Capsule = PeiHost("--capsule - --key signer.pub.pem --json <capsule.bin");
  EXPECT_EQ(Capsule.Exit, 0) << Capsule.Err;
  const ToolRun Key = PeiHost("replay layout.json --key - --json <signer.pub.pem");
  EXPECT_EQ(Key.Exit, 0) << Key.Err;
  // The exit code alone would not show that the key arrived; the authenticate status does.
  EXPECT_NE(Key.Out.find("\"authenticate\":\"EFI_SUCCESS\""), std::string::npos) << Key.Out;
  const ToolRun Layout = PeiHost("replay - --json <layout.json");
  EXPECT_EQ(Layout.Exit, 0) << Layout.Err;
  const ToolRun Ffs = PeiHost("--ffs - --no-capsule <" + Built(host::DefaultFfsPath()));
  EXPECT_EQ(Ffs.Exit, 0) << Ffs.Err;
}

}  // namespace
}  // namespace tools_test
