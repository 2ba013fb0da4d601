/*
 * Drives the two command-line tools through the shell inside a scratch folder and turns what they
 * print into values a test can compare. A typical test makes a flash and a signed capsule, runs an
 * update on them, then judges the parsed report or reads the flash file back. The helpers share
 * state only through files in that folder, so a volume must exist before it is signed, and a flash
 * before it is updated or edited.
 */
#include "CycleTestSupport.h"

#include <regex>

#include "platform-core/flash/FlashMap.h"
#include "tools/capsule-board/FlashImage.h"

namespace board_test {

using nlohmann::json;
using tools_test::Quote;

void CycleFolder::SetUp() {
  ToolFolder::SetUp();
  // The shell's exit status tells whether QEMU is on the path; skipping here in SetUp keeps the
  // test body from running at all.
  if (std::system("command -v qemu-system-i386 >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "qemu-system-i386 is not installed (./scripts/setup installs QEMU)";
  }
}

ToolRun CycleFolder::Board(const std::string &Arguments) const {
  return Shell(Quote(CAPSULE_BOARD_PATH) + " " + Arguments);
}

void CycleFolder::MakeFlash(const std::string &Name, const std::vector<std::string> &Keys, bool PrimaryOnly) const {
  std::string Arguments = "flash --out " + Quote(Name);
  for (const std::string &Key : Keys) {
    Arguments += " --key " + Quote(Key + ".pub.pem");
  }
  const ToolRun Made = Board(Arguments + (PrimaryOnly ? " --primary-only" : ""));
  ASSERT_EQ(Made.Exit, 0) << Made.Err;
}

void CycleFolder::MakeVolume(const std::string &Name, uint32_t Size, uint32_t Payload, uint32_t Seed) const {
  Bytes Data(Payload);
  // A xorshift state of 0 would stay 0 for good, so the low bit is forced on. Seeds 2 and 3
  // therefore give the same payload.
  uint32_t X = Seed | 1;
  for (uint8_t &B : Data) {
    X ^= X << 13;
    X ^= X >> 17;
    X ^= X << 5;
    // Seed 1 steps through 0x2001 to 0x42021, so the first byte is 0x21.
    B = static_cast<uint8_t>(X);
  }
  Write(Name + ".payload", Data);
  const ToolRun Made = Tool("volume --out " + Quote(Name) + " --size " + std::to_string(Size) + " --payload " +
                            Quote(Name + ".payload"));
  ASSERT_EQ(Made.Exit, 0) << Made.Err;
}

void CycleFolder::Sign(const std::string &Volume, const std::string &Key, const std::string &Capsule) const {
  const ToolRun Signed = Tool("sign " + Quote(Volume) + " --key " + Quote(Key + ".pem") + " --out " + Quote(Capsule));
  ASSERT_EQ(Signed.Exit, 0) << Signed.Err;
}

UpdateRun CycleFolder::Update(const std::string &Flash, const std::string &Capsule, const std::string &Extra) const {
  UpdateRun U;
  U.Run = Board("update " + Quote(Flash) + " " + Quote(Capsule) + " --json " + Extra);
  // With exceptions off, output that is not JSON parses to a discarded value, which the next check
  // turns into an empty object. The exit code is left to the caller, since an interrupted run is a
  // result to inspect too.
  U.Report = json::parse(U.Run.Out, nullptr, false);
  if (!U.Report.is_object()) {
    U.Report = json::object();
  }
  return U;
}

Bytes CycleFolder::Region(const std::string &Name, uint32_t Offset, uint32_t Size) const {
  const Bytes All = Read(Name);
  // Widening before adding matters where size_t has 64 bits: 0xFFFFF000 + 0x2000 would wrap to
  // 0x1000 in 32 bits and pass the check.
  if (All.size() < static_cast<size_t>(Offset) + Size) {
    return Bytes();
  }
  return Bytes(All.begin() + Offset, All.begin() + Offset + Size);
}

void CycleFolder::EditStore(const std::string &Name, const std::function<void(VARIABLE_STORE *)> &Edit) const {
  Bytes Image = Read(Name);
  ASSERT_EQ(Image.size(), FLASH_SIZE);
  tools::ImageFlash Flash(&Image, true);
  VARIABLE_STORE Store;
  // A failed assertion returns from here, so the file stays as it was and Edit never runs.
  ASSERT_EQ(StoreMount(&Store, Flash.Device(), FLASH_STORE_OFFSET, FLASH_STORE_BANK_SIZE), EFI_SUCCESS);
  Edit(&Store);
  Write(Name, Image);
}

std::vector<std::string> CycleFolder::VariableNames(const std::string &Name) const {
  std::vector<std::string> Names;
  const ToolRun Shown = Board("show " + Quote(Name) + " --json");
  const json Report = json::parse(Shown.Out, nullptr, false);
  if (Report.is_object()) {
    for (const json &V : Report["store"]["variables"]) {
      Names.push_back(V["name"].get<std::string>());
    }
  }
  return Names;
}

std::string CycleFolder::Sha256Of(const Bytes &Data) const {
  return tools_test::HexOf(tools_test::OpenSslSha256(Data.data(), Data.size()));
}

::testing::AssertionResult BootsAndSettles(const UpdateRun &Update, const std::vector<std::string> &Volumes) {
  const json &Report = Update.Report;
  if (!Report.is_object() || !Report["boots"].is_array() || Report["boots"].empty()) {
    return ::testing::AssertionFailure() << "no report: " << Update.Run.Out << Update.Run.Err;
  }
  const json &Last = Report["boots"].back();
  if (Last["boot_mode"] != 0 || Last["check"] != "EFI_NOT_FOUND" || !Last["coalesce"].is_null()) {
    return ::testing::AssertionFailure() << "the last boot has something pending: " << Last.dump();
  }
  if (!Last["active_slot"].is_string() ||
      std::find(Volumes.begin(), Volumes.end(), Last["volume_sha256"]) == Volumes.end()) {
    return ::testing::AssertionFailure() << "the last boot runs no expected volume: " << Last.dump();
  }
  return ::testing::AssertionSuccess();
}

std::string CutAndComplete(const UpdateRun &Cut, const UpdateRun &Again, const std::string &Old,
                           const std::string &New) {
  EXPECT_EQ(Cut.Run.Exit, 1) << Cut.Run.Err;
  EXPECT_EQ(Cut.Report["result"], "interrupted");
  // The cut may fall on either side of the switch to the new volume, so both are accepted here,
  // but only New after the second run.
  EXPECT_TRUE(BootsAndSettles(Cut, {Old, New}));
  EXPECT_EQ(Again.Run.Exit, 0) << Again.Run.Err;
  EXPECT_EQ(Again.Report["volume_sha256"], New);
  std::smatch Match;
  // A reason containing "before erase 0x01F000" gives "erase 01F000".
  if (!std::regex_search(Cut.Run.Err, Match, std::regex("before (erase|program) 0x([0-9A-F]{6})"))) {
    return "?";
  }
  return Match[1].str() + " " + Match[2].str();
}

}  // namespace board_test
