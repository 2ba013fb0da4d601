// The module on a real machine: capsule-board boots the board's ROM in QEMU's
// pc machine (TCG, whose processor models have no SHA extensions) and its
// results are held against the host emulator's for the same layouts, against
// the signed capsule, and against the ROM image.
#include "BoardTestSupport.h"
#include "board/BoardMemoryMap.h"
#include "host/scenario/CapsuleScatter.h"

namespace board_test {

TEST_F(BoardRun, DefaultRunReachesTheEndOfTheUpdatePathInRingZeroWithThePortableHashes) {
  const ToolRun Run = Board("run");
  ASSERT_EQ(Run.Exit, 0) << Run.Out << Run.Err;
  // From the reset vector, through the module in place in the ROM and its
  // shadowed copy, to the hand-off copy checked against the signed capsule.
  for (const char *Line :
       {"board: reset vector to flat 32-bit protected mode, ring 0", "board: CapsulePpi published from ROM",
        "board: CapsulePpi re-published from RAM", "CheckCapsuleUpdate: EFI_SUCCESS",
        "CapsuleCoalesce(0x01000000, 0x04000000): EFI_SUCCESS", "and the capsule byte for byte",
        "CapsuleAuthenticate(0x", "CapsuleCreateState(0x", "handoff: EFI_SUCCESS",
        "the ROM read back after the run equals the ROM image", "update path complete"}) {
    EXPECT_NE(Run.Out.find(Line), std::string::npos) << Line << "\n" << Run.Out;
  }
  // The processor's own answer: TCG's model has no SHA extensions, so the
  // signature verified above was checked over the image's portable SHA-256.
  EXPECT_NE(Run.Out.find("SHA extensions no"), std::string::npos) << Run.Out;
}

TEST_F(BoardRun, RunJsonHasTheMainJobsKeysAndEveryStepSucceeds) {
  const ToolRun Run = Board("run --json --seed 7");
  ASSERT_EQ(Run.Exit, 0) << Run.Out << Run.Err;
  const json Report = json::parse(Run.Out, nullptr, false);
  ASSERT_TRUE(Report.is_object()) << Run.Out;
  for (const char *Step : {"sign", "boot", "scatter", "CheckCapsuleUpdate", "CapsuleCoalesce", "CapsuleAuthenticate",
                           "CapsuleCreateState", "handoff"}) {
    EXPECT_EQ(Report["steps"][Step]["status"], "EFI_SUCCESS") << Step;
  }
  EXPECT_TRUE(Report["failed"].is_null());
  EXPECT_EQ(Report["hob"]["length"], Report["capsule_bytes"]);
}

// The steps have pei-host's names; scatter comes before boot, since the
// board starts with its RAM already holding the pages. Addresses in hex.
TEST_F(BoardRun, RunNamesItsStepsAsPeiHostDoesAndPrintsAddressesInHex) {
  const ToolRun Built = Board("run");
  ASSERT_EQ(Built.Exit, 0) << Built.Out << Built.Err;
  EXPECT_EQ(test_common::StepHeadings(Built.Out),
            (std::vector<std::string>{"1. sign", "2. scatter", "3. boot", "4. services", "5. handoff"}))
      << Built.Out;
  for (const char *Line : {"\"CapsuleUpdateData\": 0x", "list at 0x", "capsule-volume HOB: BaseAddress 0x"}) {
    EXPECT_NE(Built.Out.find(Line), std::string::npos) << Line << "\n" << Built.Out;
  }
  EXPECT_EQ(Built.Out.find("{\""), std::string::npos) << "the board's raw report line is shown\n" << Built.Out;
  // The same seed scatters the capsule alike on both machines, so the
  // services print alike, call for call and address for address.
  const ToolRun Emulated = test_common::RunProgram(PEI_HOST_PATH, "");
  ASSERT_EQ(Emulated.Exit, 0) << Emulated.Out << Emulated.Err;
  const std::vector<std::string> Services = test_common::StepLines(Built.Out, "services");
  EXPECT_EQ(Services.size(), 5u) << Built.Out;
  EXPECT_EQ(Services, test_common::StepLines(Emulated.Out, "services")) << Built.Out << Emulated.Out;

  // A capsule given (here on standard input) is not signed: no sign step,
  // and the numbers close up.
  ASSERT_NE(MakeKey("signer"), nullptr);
  SignedCapsule("signer", "capsule.bin");
  const ToolRun Given = test_common::RunProgram(
      CAPSULE_BOARD_PATH, "run --capsule - --key " + Quote(Path("signer.pub.pem")), Path("capsule.bin"));
  ASSERT_EQ(Given.Exit, 0) << Given.Out << Given.Err;
  EXPECT_NE(Given.Out.find("capsule: standard input, "), std::string::npos) << Given.Out;
  EXPECT_EQ(test_common::StepHeadings(Given.Out),
            (std::vector<std::string>{"1. scatter", "2. boot", "3. services", "4. handoff"}))
      << Given.Out;
  EXPECT_EQ(Given.Out.find("sign:"), std::string::npos) << Given.Out;
}

TEST_F(BoardRun, S3ResumeKeepsTheModuleInTheRomAndTheRomUnchanged) {
  const ToolRun Run = Board("run --boot-mode 0x11");
  ASSERT_EQ(Run.Exit, 0) << Run.Out << Run.Err;
  EXPECT_EQ(test_common::StepHeadings(Run.Out), std::vector<std::string>{"1. boot"}) << Run.Out;
  EXPECT_NE(Run.Out.find("S3 resume: no shadowing; CapsulePpi stays published from ROM"), std::string::npos);
  EXPECT_NE(Run.Out.find("the ROM read back after the run equals the ROM image"), std::string::npos);
  EXPECT_EQ(Run.Out.find("shadowed: copy at"), std::string::npos) << Run.Out;
}

TEST_F(BoardRun, AFaultOfTheModuleIsCaughtAndReportedWithVectorAndEip) {
  // Without FXSR the board leaves SSE off, so the module's first SSE
  // instruction raises #UD in ring 0.
  const ToolRun Run = Board("run --cpu pentium");
  EXPECT_EQ(Run.Exit, 1) << Run.Out;
  EXPECT_NE(Run.Err.find("exception: vector 6 (#UD invalid opcode) at EIP 0x"), std::string::npos) << Run.Err;
  EXPECT_NE(Run.Err.find("of the module at offset"), std::string::npos) << Run.Err;
  EXPECT_TRUE(test_common::IsOneLine(Run.Err)) << Run.Err;
}

TEST_F(BoardRun, TheModulesAssertionTrapIsCaughtAsABreakpoint) {
  // LocatePpi of CapsulePpi failing in the shadow callback makes the module
  // report an assertion through ReportStatusCode and execute INT 3.
  const ToolRun Run = Board("run --inject-fault locate-capsule-ppi");
  EXPECT_EQ(Run.Exit, 1) << Run.Out;
  EXPECT_NE(Run.Out.find("assertion at ./Platform/Generic/Pei/Capsule/Capsule:434: !(((INTN) (Status)) < 0)"),
            std::string::npos)
      << Run.Out;
  EXPECT_NE(Run.Err.find("exception: vector 3 (#BP breakpoint) at EIP 0x"), std::string::npos) << Run.Err;
  EXPECT_NE(Run.Err.find("in the module image in ROM"), std::string::npos) << Run.Err;
}

// Both tools on one layout: the same report, the same dumps.
TEST_F(BoardRun, ReplayGivesTheEmulatorsReportAndDumps) {
  ASSERT_NE(MakeKey("signer"), nullptr);
  const Bytes Capsule = SignedCapsule("signer", "capsule.bin");
  ASSERT_FALSE(Capsule.empty());
  struct Case {
    const char *Name;
    const char *Shape;
    uint32_t Seed;
    int Tamper;  // -1: none; else the byte of the last region flipped
  };
  const Case Cases[] = {{"pages", "pages", 1, -1},
                        {"contiguous", "contiguous", 2, -1},
                        {"random", "random", 3, -1},
                        {"random-corrupt-descriptor", "random", 4, 5},
                        {"pages-corrupt-data", "pages", 5, 100}};
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string Layout = std::string(C.Name) + ".json";
    ASSERT_EQ(
        Tool("scatter capsule.bin --out " + Layout + " --layout " + C.Shape + " --seed " + std::to_string(C.Seed)).Exit,
        0);
    json L = json::parse(Read(Layout), nullptr, false);
    if (C.Tamper >= 0) {
      std::string &Hex = L["regions"].back()["hex"].get_ref<std::string &>();
      Hex[2 * C.Tamper] = Hex[2 * C.Tamper] == '0' ? '1' : '0';
      WriteJson(Layout, L);
    }
    const std::string Args = Quote(Path(Layout)) + " --key " + Quote(Path("signer.pub.pem")) + " --json --dump ";
    const ToolRun Host = PeiHost("replay " + Args + Quote(Path(std::string(C.Name) + "-host")));
    const ToolRun OnBoard = Board("replay " + Args + Quote(Path(std::string(C.Name) + "-board")));
    // A spoilt layout fails a service (the list's check, or the signature): exit 1 on both.
    ASSERT_EQ(Host.Exit, C.Tamper < 0 ? 0 : 1) << Host.Err;
    ASSERT_EQ(OnBoard.Exit, Host.Exit) << OnBoard.Err;
    const json HostReport = json::parse(Host.Out), BoardReport = json::parse(OnBoard.Out);
    EXPECT_EQ(HostReport, BoardReport);
    EXPECT_EQ(Host.Out, OnBoard.Out);
    EXPECT_EQ(Reason(OnBoard), Reason(Host));
    // The readable report too, line for line.
    const ToolRun HostText = PeiHost("replay " + Quote(Path(Layout)) + " --key " + Quote(Path("signer.pub.pem")));
    const ToolRun BoardText = Board("replay " + Quote(Path(Layout)) + " --key " + Quote(Path("signer.pub.pem")));
    EXPECT_EQ(BoardText.Exit, HostText.Exit);
    EXPECT_EQ(BoardText.Out, HostText.Out);
    EXPECT_NE(HostText.Out.find("CapsuleCoalesce:    "), std::string::npos) << HostText.Out;
    ExpectSameDumps(Path(std::string(C.Name) + "-host"), Path(std::string(C.Name) + "-board"), L,
                    HostReport["hob"].is_object());
    if (C.Tamper < 0) {
      EXPECT_EQ(BoardReport["create_state"], "EFI_SUCCESS");
      EXPECT_TRUE(Read(std::string(C.Name) + "-board/handoff.bin") == Capsule);
    }
    // The module never wrote to the ROM: what QEMU holds there is the image.
    const std::string Rom = test_common::ReadText(Path(std::string(C.Name) + "-board/rom.bin"));
    EXPECT_EQ(Rom, test_common::ReadText(CAPSULE_BOARD_ROM_PATH));
  }
}

// --map on the board: the list before the call, the areas and the image
// where the report puts it, as pei-host draws them, without the copies the
// board does not log; a picture a renderer takes.
TEST_F(BoardRun, RunAndReplayDrawTheGatherWithoutCopies) {
  ASSERT_NE(MakeKey("signer"), nullptr);
  ASSERT_FALSE(SignedCapsule("signer", "capsule.bin").empty());
  ASSERT_EQ(Tool("scatter capsule.bin --out layout.json --range 0x2000000:0x20000").Exit, 0);
  const ToolRun Host = PeiHost("replay layout.json --map host.svg");
  const ToolRun Replayed = Board("replay " + Quote(Path("layout.json")) + " --map " + Quote(Path("board.svg")));
  const ToolRun Run = Board("run --map " + Quote(Path("run.svg")));
  ASSERT_EQ(Host.Exit, 0) << Host.Err;
  ASSERT_EQ(Replayed.Exit, 0) << Replayed.Err;
  ASSERT_EQ(Run.Exit, 0) << Run.Err;
  EXPECT_NE(Replayed.Out.find("gather map:         " + Path("board.svg") + "\n"), std::string::npos) << Replayed.Out;
  EXPECT_NE(Run.Out.find("gather map: " + Path("run.svg") + "\n"), std::string::npos) << Run.Out;
  const std::string HostSvg = test_common::ReadText(Path("host.svg"));
  for (const char *Svg : {"board.svg", "run.svg"}) {
    SCOPED_TRACE(Svg);
    EXPECT_EQ(Shell("xmllint --noout " + std::string(Svg)).Exit, 0);
    EXPECT_EQ(Shell("rsvg-convert " + std::string(Svg) + " -o " + Svg + ".png").Exit, 0);
    const std::string Text = test_common::ReadText(Path(Svg));
    EXPECT_NE(Text.find("CapsuleCoalesce: EFI_SUCCESS"), std::string::npos);
    EXPECT_NE(Text.find("copies not logged"), std::string::npos);
    EXPECT_NE(Text.find("the board keeps no log of its copies"), std::string::npos);
  }
  // The same layout on both machines: the image at the same place, labelled alike.
  const size_t At = HostSvg.find("CapD&quot; image at ");
  ASSERT_NE(At, std::string::npos);
  const std::string Image = HostSvg.substr(At, HostSvg.find(',', At) - At);
  EXPECT_NE(test_common::ReadText(Path("board.svg")).find(Image), std::string::npos) << Image;
}

// Nehalem has SSE4.1 and SSSE3 but no SHA extensions (qemu32, the default,
// has neither): the image's SSSE3 SHA-256 runs in ring 0, and a test for the
// SHA extensions that read another CPUID leaf than 7 would take them here and
// fault (#UD) at the first block.
TEST_F(BoardRun, NehalemRunsAndReplaysTheUpdatePathOnTheSsse3Hash) {
  const ToolRun Run = Board("run --cpu Nehalem");
  ASSERT_EQ(Run.Exit, 0) << Run.Out << Run.Err;
  for (const char *Line :
       {"SSE4.1 yes, SHA extensions no", "CapsuleAuthenticate(0x", "handoff: EFI_SUCCESS", "update path complete"}) {
    EXPECT_NE(Run.Out.find(Line), std::string::npos) << Line << "\n" << Run.Out;
  }

  ASSERT_NE(MakeKey("signer"), nullptr);
  const Bytes Capsule = SignedCapsule("signer", "capsule.bin");
  ASSERT_FALSE(Capsule.empty());
  ASSERT_EQ(Tool("scatter capsule.bin --out nehalem.json --layout random --seed 11").Exit, 0);
  const std::string Args = Quote(Path("nehalem.json")) + " --key " + Quote(Path("signer.pub.pem")) + " --json";
  const ToolRun Host = PeiHost("replay " + Args);
  const ToolRun OnBoard = Board("replay " + Args + " --cpu Nehalem --dump " + Quote(Path("nehalem-board")));
  ASSERT_EQ(Host.Exit, 0) << Host.Err;
  ASSERT_EQ(OnBoard.Exit, 0) << OnBoard.Err;
  EXPECT_EQ(Host.Out, OnBoard.Out);
  EXPECT_EQ(json::parse(OnBoard.Out)["authenticate"], "EFI_SUCCESS") << OnBoard.Out;
  EXPECT_TRUE(Read("nehalem-board/handoff.bin") == Capsule);
}

TEST_F(BoardRun, RefusesLayoutsOnTheBoardsOwnMemoryAndMissingQemu) {
  WriteLayout("foundation.json", 0x01000000, 0x01000000, 0x44000000, {{0x44000000, Bytes(16, 1)}});
  const ToolRun Refused = Board("replay " + Quote(Path("foundation.json")));
  EXPECT_EQ(Refused.Exit, 2);
  EXPECT_NE(Refused.Err.find("overlaps the board's Foundation memory"), std::string::npos) << Refused.Err;
  EXPECT_TRUE(test_common::IsOneLine(Refused.Err)) << Refused.Err;

  WriteLayout("fine.json", 0x01000000, 0x01000000, 0, {});
  const ToolRun NoQemu =
      test_common::RunProgram("/usr/bin/env", "CAPSULE_BOARD_QEMU=/nonexistent/qemu " + Quote(CAPSULE_BOARD_PATH) +
                                                  " replay " + Quote(Path("fine.json")));
  EXPECT_EQ(NoQemu.Exit, 1);
  EXPECT_NE(NoQemu.Err.find("qemu-system-i386 not found"), std::string::npos) << NoQemu.Err;
}

}  // namespace board_test
