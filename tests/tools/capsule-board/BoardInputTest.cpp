// capsule-board on what it is given: layouts read by pei-host's one reader
// (refused in the same words, of any number of regions), machine options and
// options of the update path refused before QEMU starts, a capsule the
// hand-off cannot hold refused up front, and dumps on a full disk reported
// after the report with the system's reason.
#include <cstring>

#include "BoardTestSupport.h"
#include "tools/common/InputLimits.h"

namespace board_test {
namespace {

// A descriptor list entry: Length bytes at Address, and its checksum.
Bytes Entry(uint64_t Length, uint64_t Address) {
  const uint32_t Sum = static_cast<uint32_t>(Length) + static_cast<uint32_t>(Length >> 32) +
                       static_cast<uint32_t>(Address) + static_cast<uint32_t>(Address >> 32);
  const uint64_t Words[3] = {Length, Address, static_cast<uint32_t>(0u - Sum)};
  Bytes Data(24);
  std::memcpy(Data.data(), Words, 24);
  return Data;
}

TEST_F(BoardRun, ReplayRefusesWhatPeiHostRefusesInTheSameWords) {
  const std::string Tail = "\"range\": {\"base\": 16777216, \"size\": 16777216}, \"variable\": null, \"regions\": []}";
  const struct {
    const char *Name;
    std::string Text;
    const char *Says;
  } Cases[] = {
      {"twice.json", "{\"boot_mode\": 18, \"boot_mode\": 17, " + Tail, "boot_mode appears twice"},
      {"escaped-twice.json", "{\"boot_mode\": 18, \"boot_mod\\u0065\": 17, " + Tail, "boot_mode appears twice"},
      {"base-twice.json",
       "{\"boot_mode\": 18, \"range\": {\"base\": 16777216, \"size\": 4096}, \"variable\": null, "
       "\"regions\": [{\"base\": 16777216, \"base\": 16781312, \"hex\": \"00\"}]}",
       "regions[0].base appears twice"},
      {"bom.json", "\xEF\xBB\xBF{\"boot_mode\": 18, " + Tail, "found byte 0xEF"},
      {"deep.json", "{\"x\": " + std::string(65, '[') + std::string(65, ']') + ", \"boot_mode\": 18, " + Tail,
       "nest deeper than 64 levels"},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Name);
    Write(C.Name, Bytes(C.Text.begin(), C.Text.end()));
    const ToolRun Host = PeiHost("replay " + std::string(C.Name));
    const ToolRun OnBoard = Shell(Quote(CAPSULE_BOARD_PATH) + " replay " + C.Name);
    EXPECT_TRUE(tools_test::RefusedWithOneLine(Host));
    EXPECT_TRUE(tools_test::RefusedWithOneLine(OnBoard));
    EXPECT_NE(Reason(Host).find(C.Says), std::string::npos) << Host.Err;
    EXPECT_EQ(Reason(OnBoard), Reason(Host)) << OnBoard.Err;
  }
}

TEST_F(BoardRun, RunRefusesAMachineOrAnOptionItCannotUseBeforeQemuStarts) {
  const struct {
    const char *Arguments;
    const char *Says;
  } Cases[] = {
      {"run --cpu NOSUCH", "QEMU has no processor model 'NOSUCH'"},
      {"run --cpu NOSUCH,+sse2", "QEMU has no processor model 'NOSUCH'"},
      {"replay layout.json --cpu NOSUCH", "QEMU has no processor model 'NOSUCH'"},
      {"run --memory 99999", "--memory 99999 is not from 1248"},
      {"run --memory 1000", "--memory 1000 is not from 1248"},
      {"run --boot-mode 0x11 --seed 2", "--seed: is refused: a boot that is not a flash update"},
      {"run --boot-mode 0 --primary-only", "--primary-only: is refused: a boot that is not a flash update"},
      {"run --primary-only --no-policy-hob",
       "--primary-only: needs the key-policy HOB that --no-policy-hob leaves out"},
      {"replay layout.json --primary-only", "--primary-only: needs --key"},
  };
  WriteLayout("layout.json", 0x01000000, 0x01000000, 0, {});
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Arguments);
    const ToolRun Run = Shell(Quote(CAPSULE_BOARD_PATH) + " " + C.Arguments);
    EXPECT_TRUE(tools_test::RefusedWithOneLine(Run));
    EXPECT_NE(Run.Err.find(C.Says), std::string::npos) << Run.Err;
  }
  // pei-host refuses those it shares in the same words.
  for (const char *Arguments : {"--primary-only --no-policy-hob", "replay layout.json --primary-only"}) {
    const ToolRun Host = PeiHost(Arguments);
    const ToolRun OnBoard = Shell(Quote(CAPSULE_BOARD_PATH) + (Arguments[0] == '-' ? " run " : " ") + Arguments);
    EXPECT_TRUE(tools_test::RefusedWithOneLine(Host)) << Arguments;
    EXPECT_EQ(OnBoard.Err.substr(OnBoard.Err.find(": ")), Host.Err.substr(Host.Err.find(": "))) << Arguments;
  }
  // A model QEMU lists, with features, boots.
  const ToolRun Listed = Shell(Quote(CAPSULE_BOARD_PATH) + " run --cpu qemu32,+sse2 --boot-mode 0x11");
  EXPECT_EQ(Listed.Exit, 0) << Listed.Err;
}

// The regions reach the board in its memory image, not one QEMU option each:
// a layout of far more regions than an argument list holds replays as in
// the emulator, read here from standard input.
TEST_F(BoardRun, ReplayOfAHundredThousandRegionsGivesTheEmulatorsReport) {
  ASSERT_NE(MakeKey("signer"), nullptr);
  ASSERT_FALSE(SignedCapsule("signer", "capsule.bin").empty());
  ASSERT_EQ(Tool("scatter capsule.bin --out layout.json").Exit, 0);
  json Layout = json::parse(test_common::ReadText(Path("layout.json")));
  // Noise above the range, 16 bytes every 64.
  for (uint64_t I = 0; I < 100000; I++) {
    Layout["regions"].push_back({{"base", 0x10000000 + 64 * I}, {"hex", "00112233445566778899aabbccddeeff"}});
  }
  WriteJson("many.json", Layout);
  const ToolRun Host = PeiHost("replay many.json --key signer.pub.pem --json");
  const ToolRun OnBoard = Shell(Quote(CAPSULE_BOARD_PATH) + " replay - --key signer.pub.pem --json <many.json");
  ASSERT_EQ(Host.Exit, 0) << Host.Err;
  ASSERT_EQ(OnBoard.Exit, 0) << OnBoard.Err;
  EXPECT_EQ(OnBoard.Out, Host.Out);
  EXPECT_EQ(json::parse(OnBoard.Out)["create_state"], "EFI_SUCCESS");
}

// A layout of more than 64 MiB shows how much of it is read while standard
// error is a terminal, as pei-host's replay does; the report is the same.
TEST_F(BoardRun, ReplayOfALargeLayoutShowsItsReadingOnATerminal) {
  ASSERT_NE(MakeKey("signer"), nullptr);
  ASSERT_EQ(Tool("volume --out big-fv.bin --size " + std::to_string(40 << 20)).Exit, 0);
  ASSERT_EQ(Tool("sign --key signer.pem --out big.bin big-fv.bin").Exit, 0);
  ASSERT_EQ(Tool("scatter big.bin --out big.json --layout contiguous").Exit, 0);
  const ToolRun OnTerminal = test_common::RunOnTerminal(CAPSULE_BOARD_PATH, "replay " + Quote(Path("big.json")));
  const ToolRun Host = PeiHost("replay big.json");
  ASSERT_EQ(OnTerminal.Exit, 0) << OnTerminal.Err;
  EXPECT_EQ(OnTerminal.Out, Host.Out);
  EXPECT_EQ(OnTerminal.Err.rfind("\rcapsule-board replay: reading the layout: 0 of 80 MiB\033[K", 0), 0u)
      << OnTerminal.Err;
  ASSERT_GE(OnTerminal.Err.size(), 4u);
  EXPECT_EQ(OnTerminal.Err.substr(OnTerminal.Err.size() - 4), "\r\033[K") << OnTerminal.Err;
}

// A list that names more capsule than CapsuleCreateState can copy is refused
// before the machine runs when the hand-off would be tried (with keys), and
// gathered as it stands without them.
TEST_F(BoardRun, ReplayRefusesACapsuleTheHandOffCannotHoldUpFront) {
  const uint64_t Over = tools::kMaxHandOffCapsuleBytes + 1;
  ASSERT_NE(MakeKey("signer"), nullptr);
  for (const uint64_t Size : {Over, tools::kMaxHandOffCapsuleBytes}) {
    SCOPED_TRACE(Size);
    // Two blocks, the second one past the range, and the end entry.
    Bytes List = Entry(0x1000, 0x02000000);
    for (const auto &More : {Entry(Size - 0x1000, 0x03000000), Entry(0, 0)}) {
      List.insert(List.end(), More.begin(), More.end());
    }
    WriteLayout("large.json", 0x01000000, 0x00100000, 0x01F00000, {{0x01F00000, List}});
    const ToolRun Host = PeiHost("replay large.json --key signer.pub.pem --json");
    const ToolRun OnBoard = Shell(Quote(CAPSULE_BOARD_PATH) + " replay large.json --key signer.pub.pem --json");
    if (Size == Over) {
      for (const ToolRun &Run : {Host, OnBoard}) {
        EXPECT_TRUE(tools_test::RefusedWithOneLine(Run));
        EXPECT_NE(Run.Err.find("names a capsule of " + std::to_string(Over) + " bytes, more than the " +
                               std::to_string(tools::kMaxHandOffCapsuleBytes)),
                  std::string::npos)
            << Run.Err;
      }
      EXPECT_EQ(Reason(OnBoard), Reason(Host));
    } else {
      // At the bound the module answers for the list: the range is too small for it.
      EXPECT_EQ(Host.Exit, 1) << Host.Err;
      EXPECT_EQ(OnBoard.Exit, 1) << OnBoard.Err;
      EXPECT_EQ(OnBoard.Out, Host.Out);
      EXPECT_EQ(Reason(OnBoard), Reason(Host));
    }
  }
  // Without keys nothing is handed off, and the list is the module's to judge.
  const ToolRun Gathered = PeiHost("replay large.json --json");
  EXPECT_EQ(json::parse(Gathered.Out)["coalesce"], "EFI_BUFFER_TOO_SMALL") << Gathered.Out;
}

TEST_F(BoardRun, ReplayDumpOnAFullDiskPrintsTheReportThenTheSystemsReason) {
  if (!FullDiskMountable()) {
    GTEST_SKIP() << FullDiskSkipReason();
  }
  ASSERT_NE(MakeKey("signer"), nullptr);
  ASSERT_FALSE(SignedCapsule("signer", "capsule.bin").empty());
  ASSERT_EQ(Tool("scatter capsule.bin --out layout.json").Exit, 0);
  const ToolRun Run = OnFullDisk(
      "true", Quote(CAPSULE_BOARD_PATH) + " replay layout.json --key signer.pub.pem --json --dump full/dump");
  EXPECT_EQ(test_common::ReadText(Path("status")), "2\n");
  EXPECT_EQ(json::parse(Run.Out, nullptr, false)["create_state"], "EFI_SUCCESS") << Run.Out;
  EXPECT_TRUE(test_common::IsOneLine(Run.Err)) << Run.Err;
  EXPECT_EQ(Run.Err.rfind("capsule-board replay: cannot write 'full/dump/range.bin': No space left on device", 0), 0u)
      << Run.Err;
  // The dump folder and nothing in it: no part of a dump, no staging file.
  EXPECT_EQ(test_common::ReadText(Path("left")), "full/dump\n");
}

}  // namespace
}  // namespace board_test
