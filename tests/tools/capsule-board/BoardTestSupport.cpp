/*
 * Writes replay layouts as JSON and judges what a replay gives back. The range base and region
 * addresses that WriteLayout stores are the same fields ExpectSameDumps later reads, to name the
 * dump files and to place each one in memory. ReplayExitFor needs no files and works from the
 * parsed report alone.
 */
#include "BoardTestSupport.h"

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "support/Base.h"

namespace board_test {

void BoardRun::SetUp() {
  if (std::system("command -v qemu-system-i386 >/dev/null 2>&1") != 0) {
    // GTEST_SKIP returns from SetUp, so the base class sets nothing up and the test body does not
    // run.
    GTEST_SKIP() << "qemu-system-i386 is not installed (./scripts/setup installs QEMU); the board's tests skip";
  }
  ToolFolder::SetUp();
}

ToolRun BoardRun::Board(const std::string &Arguments) const {
  return test_common::RunProgram(CAPSULE_BOARD_PATH, Arguments);
}

void BoardRun::WriteLayout(const std::string &Name, uint64_t RangeBase, uint64_t RangeSize, uint64_t Variable,
                           const std::vector<std::pair<uint64_t, Bytes>> &Regions) const {
  // Variable is written as a number even when 0, never as null.
  json Layout = {{"boot_mode", BOOT_ON_FLASH_UPDATE},
                 {"range", {{"base", RangeBase}, {"size", RangeSize}}},
                 {"variable", Variable},
                 {"regions", json::array()}};
  for (const auto &[Base, Data] : Regions) {
    Layout["regions"].push_back({{"base", Base}, {"hex", tools_test::HexOf(Data)}});
  }
  WriteJson(Name, Layout);
}

void BoardRun::WriteJson(const std::string &Name, const json &Value) const {
  const std::string Text = Value.dump();
  Write(Name, Bytes(Text.begin(), Text.end()));
}

Bytes ReadFile(const std::string &Path) {
  const std::string Text = test_common::ReadText(Path);
  return Bytes(Text.begin(), Text.end());
}

namespace {

// Zeroes what Dump (read at Base) holds of [RangeBase + 8, RangeBase + 16).
void MaskCallerRecordAddress(Bytes &Dump, uint64_t Base, uint64_t RangeBase) {
  for (uint64_t At = RangeBase + 8; At < RangeBase + 16; At++) {
    // At >= Base comes first because the unsigned subtraction would wrap. With RangeBase 0x1000
    // and a dump read at 0x100C, only its bytes 0 to 3 are cleared.
    if (At >= Base && At - Base < Dump.size()) {
      Dump[At - Base] = 0;
    }
  }
}

}  // namespace

void ExpectSameDumps(const std::string &HostDir, const std::string &BoardDir, const json &Layout, bool HandOff) {
  const uint64_t RangeBase = Layout["range"]["base"].get<uint64_t>();
  auto Same = [&](const std::string &Name, std::optional<uint64_t> Base) {
    Bytes Host = ReadFile(HostDir + "/" + Name), OnBoard = ReadFile(BoardDir + "/" + Name);
    // Without a Base the dump is compared unmasked.
    if (Base) {
      MaskCallerRecordAddress(Host, *Base, RangeBase);
      MaskCallerRecordAddress(OnBoard, *Base, RangeBase);
    }
    EXPECT_EQ(Host.size(), OnBoard.size()) << Name;
    EXPECT_TRUE(Host == OnBoard) << Name << " differs";
  };
  Same("range.bin", RangeBase);
  for (size_t I = 0; I < Layout["regions"].size(); I++) {
    Same("region-" + std::to_string(I) + ".bin", Layout["regions"][I]["base"].get<uint64_t>());
  }
  if (HandOff) {
    Same("handoff.bin", std::nullopt);  // in the Foundation's pages, never in the range
  }
}

int ReplayExitFor(const json &Report) {
  if (!Report["fault"].is_null()) {
    return 1;
  }
  // A status that is not a string is passed over. The report is const, so every key read here must
  // exist: operator[] cannot add a missing one.
  for (const char *Service : {"check", "coalesce", "authenticate", "create_state"}) {
    const json &Status = Report[Service];
    // rfind from position 0 matches only a leading EFI_WARN_.
    if (Status.is_string() && Status != "EFI_SUCCESS" && Status.get<std::string>().rfind("EFI_WARN_", 0) != 0) {
      return 1;
    }
  }
  return 0;
}

}  // namespace board_test
