// The main job, pei-host's update path, run as a user runs it: signed
// capsules and public keys as files, the exit codes, the one-line reasons,
// the log's steps and the --json report.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/SignedCapsuleFiles.h"
#include "common/ToolRun.h"
#include "host/platform/ModuleImage.h"
#include "host/scenario/CapsuleUpdate.h"

namespace capsule_test {
namespace {

using nlohmann::json;
using test_common::ToolRun;

const char *const kSteps[] = {
    "sign",   "boot", "scatter", "CheckCapsuleUpdate", "CapsuleCoalesce", "CapsuleAuthenticate", "CapsuleCreateState",
    "handoff"};

ToolRun RunPeiHost(const std::string &Arguments) { return test_common::RunProgram(PEI_HOST_PATH, Arguments); }

// Checks a run that did everything: every step EFI_SUCCESS with its time
// (but sign, which a given capsule leaves out), no failed step, and a HOB
// whose length is the capsule's.
void ExpectCompleteRun(const json &Report, uint64_t CapsuleBytes, bool Signed) {
  for (const char *Step : kSteps) {
    if (!Signed && std::string(Step) == "sign") {
      EXPECT_TRUE(Report["steps"][Step]["status"].is_null()) << Report;
      EXPECT_TRUE(Report["steps"][Step]["microseconds"].is_null()) << Report;
      continue;
    }
    EXPECT_EQ(Report["steps"][Step]["status"], "EFI_SUCCESS") << Step;
    EXPECT_TRUE(Report["steps"][Step]["microseconds"].is_number_unsigned()) << Step;
  }
  EXPECT_TRUE(Report["failed"].is_null()) << Report;
  EXPECT_EQ(Report["capsule_bytes"], CapsuleBytes);
  ASSERT_TRUE(Report["hob"].is_object()) << Report;
  EXPECT_EQ(Report["hob"]["length"], CapsuleBytes);
  EXPECT_EQ(Report["hob"]["base"].get<uint64_t>() % 4096, 0u) << "the copy starts a page";
}

TEST(MainJob, DefaultRunAuthenticatesAndHandsOffTheBuiltInCapsule) {
  const ToolRun R = RunPeiHost("--json");
  ASSERT_EQ(R.Exit, 0) << R.Err;
  EXPECT_TRUE(R.Err.empty()) << R.Err;
  ASSERT_TRUE(test_common::IsOneLine(R.Out)) << R.Out;
  const json Report = json::parse(R.Out);
  ExpectCompleteRun(Report, host::DefaultCapsule().size() + host::kSignatureTrailerBytes, true);
}

TEST(MainJob, LogShowsEveryStepInOrderWithItsStatusAndTime) {
  const ToolRun R = RunPeiHost("");
  ASSERT_EQ(R.Exit, 0) << R.Err;
  const std::string Expected[] = {
      "1. sign",
      "capsule: 262688 bytes, the volume and its 544-byte signature trailer",
      "sign: EFI_SUCCESS in ",
      "2. boot",
      "key 0: the signer's public modulus",
      "key-policy HOB: PrimaryKeyOnly 0",
      "shadowed: copy at",
      "CapsulePpi re-published from memory",
      "boot: EFI_SUCCESS in ",
      "3. scatter",
      "262688 bytes in 65 data pages and 1 descriptor pages",
      "scatter: EFI_SUCCESS in ",
      "4. services: through CapsulePpi as published from the shadowed copy",
      "CheckCapsuleUpdate: EFI_SUCCESS in ",
      "CapsuleCoalesce(0x01000000, 0x04000000): EFI_SUCCESS in ",
      "\"CapD\", 262688, and the capsule byte for byte",
      ", 262696): EFI_SUCCESS in ",  // CapsuleAuthenticate's Size: the capsule and the "CapD" header
      "CapsuleCreateState(",
      "5. handoff",
      "Length 262688",
      "its pages hold the signed capsule byte for byte",
      "handoff: EFI_SUCCESS in ",
      "boot complete",
  };
  size_t At = 0;
  for (const std::string &Line : Expected) {
    const size_t Found = R.Out.find(Line, At);
    ASSERT_NE(Found, std::string::npos) << "missing or out of order: " << Line << "\nlog:\n" << R.Out;
    At = Found + Line.size();
  }
}

TEST(MainJob, StepsThatRunAreNumberedInOrderWithoutGaps) {
  struct Case {
    const char *Arguments;
    std::vector<std::string> Headings;
    const char *NotRun;  // the line naming the steps left out, or null
  };
  const Case Cases[] = {
      {"", {"1. sign", "2. boot", "3. scatter", "4. services", "5. handoff"}, nullptr},
      {"--boot-mode 0x11", {"1. boot"}, "scatter, services, handoff: not run (not a flash-update boot)"},
      {"--no-capsule", {"1. boot"}, "scatter, services, handoff: not run (--no-capsule)"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Arguments);
    const ToolRun R = RunPeiHost(C.Arguments);
    ASSERT_EQ(R.Exit, 0) << R.Err;
    EXPECT_EQ(test_common::StepHeadings(R.Out), C.Headings) << R.Out;
    if (C.NotRun != nullptr) {
      EXPECT_NE(R.Out.find(std::string("\n") + C.NotRun + "\n"), std::string::npos) << R.Out;
    }
  }
}

// A PI-only platform: the Foundation installs only PI's PPIs, the adapter is
// dispatched from the same volume once both are there, and the module
// shadows itself and reads its variable through it; on the module's own
// platform the adapter's expression never holds.
TEST(MainJob, PiOnlyPlatformRunsTheWholeUpdatePathThroughTheAdapter) {
  const ToolRun Json = RunPeiHost("--platform pi --json");
  ASSERT_EQ(Json.Exit, 0) << Json.Err;
  ExpectCompleteRun(json::parse(Json.Out), host::DefaultCapsule().size() + host::kSignatureTrailerBytes, true);

  const ToolRun Pi = RunPeiHost("--platform pi");
  ASSERT_EQ(Pi.Exit, 0) << Pi.Err;
  size_t At = 0;
  for (const char *Line :
       {"platform: PI-only (pi)", "PI's read-only variable PPI installed", "module dispatched (1)",
        "PI's load-file PPI installed", "PI adapter dispatched (2), its entry point returned EFI_SUCCESS",
        "CapsulePpi re-published from memory", "\"CapsuleUpdateData\": ", "handoff: EFI_SUCCESS"}) {
    const size_t Found = Pi.Out.find(Line, At);
    ASSERT_NE(Found, std::string::npos) << "missing or out of order: " << Line << "\nlog:\n" << Pi.Out;
    At = Found;
  }
  const ToolRun Framework = RunPeiHost("--platform framework");
  ASSERT_EQ(Framework.Exit, 0) << Framework.Err;
  EXPECT_NE(Framework.Out.find("PI adapter not dispatched"), std::string::npos) << Framework.Out;
  EXPECT_EQ(Framework.Out.find("PI's load-file PPI"), std::string::npos) << Framework.Out;
}

// Without PI's load-file PPI the adapter waits, and the module stays in flash.
TEST(MainJob, PiOnlyPlatformWithoutTheLoaderLeavesTheAdapterWaiting) {
  const ToolRun R = RunPeiHost("--platform pi --no-file-loader --no-capsule");
  ASSERT_EQ(R.Exit, 0) << R.Err;
  EXPECT_NE(R.Out.find("PI adapter not dispatched"), std::string::npos) << R.Out;
  EXPECT_EQ(R.Out.find("shadowed"), std::string::npos) << R.Out;
  EXPECT_EQ(RunPeiHost("--platform dxe").Exit, 2);
}

TEST(MainJob, SeedMovesThePagesAndTheRunStillSucceeds) {
  const ToolRun First = RunPeiHost("");
  const ToolRun Second = RunPeiHost("--seed 7");
  ASSERT_EQ(First.Exit, 0) << First.Err;
  ASSERT_EQ(Second.Exit, 0) << Second.Err;
  auto ListAt = [](const std::string &Out) { return Out.substr(Out.find("list at "), 18); };
  EXPECT_NE(ListAt(First.Out), ListAt(Second.Out));
}

TEST(MainJob, OtherBootModesRunOnlyTheBoot) {
  for (const char *Arguments : {"--json --boot-mode 0x11", "--json --boot-mode 0", "--json --no-capsule"}) {
    SCOPED_TRACE(Arguments);
    const ToolRun R = RunPeiHost(Arguments);
    ASSERT_EQ(R.Exit, 0) << R.Err;
    const json Report = json::parse(R.Out);
    for (const char *Step : kSteps) {
      EXPECT_EQ(Report["steps"][Step]["status"].is_null(), std::string(Step) != "boot") << Step;
    }
    EXPECT_EQ(Report["steps"]["boot"]["status"], "EFI_SUCCESS");
    EXPECT_TRUE(Report["hob"].is_null());
    EXPECT_TRUE(Report["capsule_bytes"].is_null());
  }
}

// The signed capsule as a file, and copies of it with a byte changed.
class MainJobFiles : public FilesTest {
 protected:
  void SetUp() override {
    FilesTest::SetUp();
    MakeSignedCapsule();
    CapsulePath = (Dir / "capsule.bin").string();
    WriteBytes(CapsulePath, Capsule);
  }

  // Writes Capsule with the byte at Offset changed and returns its path.
  std::string Tampered(const std::string &Name, size_t Offset) const {
    std::vector<uint8_t> Bytes = Capsule;
    Bytes.at(Offset) ^= 0x01;
    WriteBytes(Dir / Name, Bytes);
    return (Dir / Name).string();
  }

  std::string CapsulePath;
};

TEST_F(MainJobFiles, ExitCodesFollowWhetherAnAllowedKeySignedTheCapsule) {
  struct Case {
    const char *Name;
    std::string Arguments;
    int Exit;
    const char *Failed;  // the step named, for exit 1
    const char *Status;  // its status
  };
  const std::string Keys01 = " --key " + OtherPem + " --key " + SignerPem;  // the signer is key 1
  const size_t EndGuid = SmallVolume().size() + host::kSignatureTrailerBytes - 16;
  const Case Cases[] = {
      {"SignerIsKey0", "--key " + SignerPem, 0, nullptr, nullptr},
      {"SignerIsKey1", Keys01, 0, nullptr, nullptr},
      {"SignerIsKey1WithoutPolicyHob", "--no-policy-hob" + Keys01, 0, nullptr, nullptr},
      {"SignerIsKey1ButPrimaryOnly", "--primary-only" + Keys01, 1, "CapsuleAuthenticate", "EFI_SECURITY_VIOLATION"},
      {"SignedByAnotherKey", "--key " + OtherPem, 1, "CapsuleAuthenticate", "EFI_SECURITY_VIOLATION"},
      {"VolumeByteChanged", "--key " + SignerPem + " --capsule " + Tampered("volume.bin", 0x1800), 1,
       "CapsuleAuthenticate", "EFI_SECURITY_VIOLATION"},
      {"TrailerEndGuidChanged", "--key " + SignerPem + " --capsule " + Tampered("guid.bin", EndGuid), 1,
       "CapsuleAuthenticate", "EFI_VOLUME_CORRUPTED"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string Arguments =
        C.Arguments.find("--capsule") == std::string::npos ? C.Arguments + " --capsule " + CapsulePath : C.Arguments;
    const ToolRun R = RunPeiHost("--json " + Arguments);
    ASSERT_EQ(R.Exit, C.Exit) << R.Err;
    const json Report = json::parse(R.Out);
    if (C.Exit == 0) {
      EXPECT_TRUE(R.Err.empty()) << R.Err;
      ExpectCompleteRun(Report, Capsule.size(), false);
      continue;
    }
    EXPECT_EQ(Report["failed"], C.Failed);
    EXPECT_EQ(Report["steps"][C.Failed]["status"], C.Status);
    // Nothing runs after a refused capsule: no copy, no HOB.
    EXPECT_TRUE(Report["steps"]["CapsuleCreateState"]["status"].is_null());
    EXPECT_TRUE(Report["steps"]["handoff"]["status"].is_null());
    EXPECT_TRUE(Report["hob"].is_null());
    EXPECT_EQ(R.Err, std::string("pei-host: ") + C.Failed + " returned " + C.Status + "\n");
  }
}

TEST_F(MainJobFiles, UnusableInputExitsTwoWithOneLine) {
  WriteText(Dir / "garbage.pem", "-----BEGIN PUBLIC KEY-----\nnot base64 at all\n-----END PUBLIC KEY-----\n");
  WriteBytes(Dir / "empty.bin", {});
  // The built firmware file cut after 5000 bytes, and after 20 (within its header).
  std::ifstream Built(host::DefaultFfsPath(), std::ios::binary);
  const std::vector<uint8_t> Ffs((std::istreambuf_iterator<char>(Built)), std::istreambuf_iterator<char>());
  ASSERT_GT(Ffs.size(), 5000u);
  WriteBytes(Dir / "cut.ffs", std::vector<uint8_t>(Ffs.begin(), Ffs.begin() + 5000));
  WriteBytes(Dir / "header.ffs", std::vector<uint8_t>(Ffs.begin(), Ffs.begin() + 20));
  std::vector<uint8_t> Longer = Ffs;
  Longer.resize(Ffs.size() + 8, 0xFF);
  WriteBytes(Dir / "longer.ffs", Longer);
  struct Case {
    const char *Name;
    std::string Arguments;
    std::string Reason;  // a part of the one line
  };
  const Case Cases[] = {
      {"CapsuleWithoutKey", "--capsule " + CapsulePath, "--capsule needs at least one --key"},
      {"MissingKeyFile", "--capsule " + CapsulePath + " --key /nonexistent/key.pem", "/nonexistent/key.pem"},
      {"KeyFileHoldsNoKey", "--capsule " + CapsulePath + " --key " + (Dir / "garbage.pem").string(), "garbage.pem"},
      {"MissingKeyFileWithoutCapsule", "--key /nonexistent/key.pem", "/nonexistent/key.pem"},
      {"MissingCapsule", "--capsule /nonexistent/capsule.bin --key " + SignerPem, "/nonexistent/capsule.bin"},
      {"EmptyCapsule", "--capsule " + (Dir / "empty.bin").string() + " --key " + SignerPem,
       "an empty file holds no capsule"},
      // Named for what is wrong with the file, not for what the emulated volume around it shows.
      {"FirmwareFileCutShort", "--ffs " + (Dir / "cut.ffs").string(),
       "cut.ffs' is cut short: its header gives " + std::to_string(Ffs.size()) + " bytes, the file holds 5000"},
      {"FirmwareFileCutInItsHeader", "--ffs " + (Dir / "header.ffs").string(),
       "header.ffs' is cut short: 20 bytes, less than the 24-byte header of a firmware file"},
      {"FirmwareFileWithBytesBehindIt", "--ffs " + (Dir / "longer.ffs").string(),
       "longer.ffs' holds " + std::to_string(Ffs.size() + 8) + " bytes, more than the " + std::to_string(Ffs.size()) +
           " its header gives"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    const ToolRun R = RunPeiHost(C.Arguments);
    EXPECT_EQ(R.Exit, 2) << R.Out;
    EXPECT_EQ(R.Err.rfind("pei-host: ", 0), 0u) << R.Err;
    EXPECT_NE(R.Err.find(C.Reason), std::string::npos) << R.Err;
    EXPECT_TRUE(test_common::IsOneLine(R.Err)) << R.Err;
  }
}

TEST_F(MainJobFiles, AGivenCapsuleHasNoSignStepAndTheOthersCloseUp) {
  const ToolRun R = RunPeiHost("--capsule " + CapsulePath + " --key " + SignerPem);
  ASSERT_EQ(R.Exit, 0) << R.Err;
  EXPECT_EQ(test_common::StepHeadings(R.Out),
            (std::vector<std::string>{"1. boot", "2. scatter", "3. services", "4. handoff"}))
      << R.Out;
  EXPECT_EQ(R.Out.find("sign:"), std::string::npos) << R.Out;
  // The boot installs the given key; the scatter names the capsule it lays out.
  EXPECT_NE(R.Out.find("key 0: " + SignerPem), std::string::npos) << R.Out;
  EXPECT_NE(R.Out.find("capsule: " + CapsulePath + ", " + std::to_string(Capsule.size()) + " bytes in "),
            std::string::npos)
      << R.Out;
}

TEST_F(MainJobFiles, KeysGivenWithoutCapsuleReplaceTheFreshSigner) {
  // The built-in volume is signed with a fresh key that no given key matches.
  const ToolRun R = RunPeiHost("--key " + SignerPem);
  EXPECT_EQ(R.Exit, 1) << R.Err;
  EXPECT_NE(R.Out.find("key 0: " + SignerPem), std::string::npos) << R.Out;
  EXPECT_EQ(R.Err, "pei-host: CapsuleAuthenticate returned EFI_SECURITY_VIOLATION\n");
}

}  // namespace
}  // namespace capsule_test
