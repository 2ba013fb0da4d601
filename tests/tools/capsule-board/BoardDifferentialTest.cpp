// The board against the emulator on many layouts: random scatters of signed
// capsules and hostile lists, each replayed by pei-host and by capsule-board
// with the same key; both must print the same report and leave the same
// memory. CAPSULE_BOARD_CASES=N runs N cases instead of the test command's
// few, CAPSULE_BOARD_SEED=S draws them from another seed.
//
// The emulator maps only what a layout names (its regions and its range);
// the board has RAM everywhere, zero where nothing was loaded. When the
// module reads a page the emulator does not map, that page is given to the
// emulator as zeros and the layout replayed there again, so both machines see
// the same memory; where the board's own memory lies at that address instead
// (its low megabyte, its Foundation's memory from 1 GiB) the two legitimately
// differ and the case is skipped with that reason.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <thread>

#include <unistd.h>

#include "BoardTestSupport.h"
#include "LayoutCases.h"
#include "board/BoardMemoryMap.h"
#include "tools/common/Progress.h"

namespace board_test {

namespace {

// The test command's count: each case boots the board once (a fraction of a
// second under TCG) and runs pei-host once or a few times.
constexpr uint32_t kDefaultCases = 160;
constexpr uint32_t kDefaultPiCases = 48;
constexpr uint32_t kDefaultSeed = 20240613;
// The most pages given to the emulator as zeros for one case; a list that
// leads through more of them is skipped.
constexpr int kMostZeroPages = 8;
// The emulator maps no page below this.
constexpr uint64_t kEmulatorLowest = 0x10000;

uint32_t FromEnvironment(const char *Name, uint32_t Default) {
  const char *Value = std::getenv(Name);
  return Value != nullptr && *Value != '\0' ? static_cast<uint32_t>(std::strtoul(Value, nullptr, 0)) : Default;
}

std::string HexAddress(uint64_t Value) {
  char Text[24];
  std::snprintf(Text, sizeof(Text), "0x%llX", static_cast<unsigned long long>(Value));
  return Text;
}

struct CaseOutcome {
  LayoutCase Case;
  ToolRun Host, OnBoard;
  int ZeroPages = 0;
  std::string Skipped;  // why the two machines cannot agree on this case; empty when compared
};

class BoardDifferential : public BoardRun {
 protected:
  // Replays Case on both machines; the emulator first, given zero pages
  // where it faults on memory it does not map.
  // Platform: the tools' --platform option and its value, or empty.
  CaseOutcome Replay(LayoutCase Case, const std::string &Platform) const {
    CaseOutcome Outcome;
    const std::string Name = Case.Name;
    const std::string Key = " " + Platform + " --key " + Quote(Path("signer.pub.pem")) + " --json --dump ";
    json HostLayout = Case.Layout;
    WriteJson(Name + ".json", Case.Layout);
    for (;;) {
      WriteJson(Name + "-host.json", HostLayout);
      Outcome.Host = PeiHost("replay " + Quote(Path(Name + "-host.json")) + Key + Quote(Path(Name + "-host")));
      const json Report = json::parse(Outcome.Host.Out, nullptr, false);
      if (Outcome.Host.Exit != 1 || !Report.is_object() || !Report["fault"].is_object() ||
          Report["fault"]["mapped"] != false) {
        break;
      }
      const uint64_t Address = Report["fault"]["address"].get<uint64_t>();
      if (Address < kEmulatorLowest || Address >= FOUNDATION_MEMORY_BASE) {
        Outcome.Skipped = "the module reads " + HexAddress(Address) +
                          ", where the emulator can map nothing (outside [64 KiB, 1 GiB)) and the board has RAM";
        break;
      }
      if (Address < BOARD_LOW_MEMORY_END) {
        Outcome.Skipped = "the module reads " + HexAddress(Address) +
                          ", which the emulator does not map and where the board keeps its own data";
        break;
      }
      if (Outcome.ZeroPages == kMostZeroPages) {
        Outcome.Skipped =
            "the module reads more than " + std::to_string(kMostZeroPages) + " pages the emulator does not map";
        break;
      }
      HostLayout["regions"].push_back({{"base", Address & ~0xFFFull}, {"hex", std::string(2 * 4096, '0')}});
      Outcome.ZeroPages++;
    }
    Outcome.OnBoard = Board("replay " + Quote(Path(Name + ".json")) + Key + Quote(Path(Name + "-board")));
    Outcome.Case = std::move(Case);
    return Outcome;
  }

  // The same exit, the same report text, the same dumps; a hand-off copy
  // that is one of the capsules; the ROM as built.
  void ExpectSameResults(const CaseOutcome &Outcome, const std::vector<Bytes> &Capsules, const std::string &Rom) const {
    const std::string &Name = Outcome.Case.Name;
    EXPECT_EQ(Outcome.Host.Out, Outcome.OnBoard.Out);
    if (Outcome.OnBoard.Exit == 2 && Outcome.OnBoard.Out.empty()) {
      // Refused before either machine ran, as a spoiled length can make the
      // list name more than a hand-off holds: refused alike, in the same words.
      auto Reason = [](const std::string &Err) { return Err.substr(Err.find(": ") + 2); };
      EXPECT_EQ(Outcome.Host.Exit, 2) << Outcome.Host.Out << Outcome.Host.Err;
      EXPECT_EQ(Reason(Outcome.Host.Err), Reason(Outcome.OnBoard.Err));
      EXPECT_TRUE(test_common::IsOneLine(Outcome.OnBoard.Err)) << Outcome.OnBoard.Err;
      return;
    }
    const json Report = json::parse(Outcome.OnBoard.Out, nullptr, false);
    ASSERT_TRUE(Report.is_object()) << Outcome.OnBoard.Out << Outcome.OnBoard.Err;
    // The exit follows what the services answered, alike on both.
    ASSERT_EQ(Outcome.OnBoard.Exit, ReplayExitFor(Report)) << Outcome.OnBoard.Out << Outcome.OnBoard.Err;
    ASSERT_EQ(Outcome.Host.Exit, Outcome.OnBoard.Exit) << Outcome.Host.Out << Outcome.Host.Err;
    ExpectSameDumps(Path(Name + "-host"), Path(Name + "-board"), Outcome.Case.Layout, Report["hob"].is_object());
    if (Report["create_state"] == "EFI_SUCCESS") {
      const Bytes HandOff = Read(Name + "-board/handoff.bin");
      EXPECT_TRUE(HandOff == Capsules[0] || HandOff == Capsules[1]) << "the hand-off copy is no capsule";
    }
    EXPECT_EQ(test_common::ReadText(Path(Name + "-board/rom.bin")), Rom) << "the ROM changed";
  }

  // Replays DefaultCases cases (CAPSULE_BOARD_CASES overrides) on both
  // machines with Platform and holds the board's answers against the emulator's.
  void RunCases(const std::string &Platform, uint32_t DefaultCases) {
    RunCasesOn(Platform, FromEnvironment("CAPSULE_BOARD_CASES", DefaultCases));
  }
  void RunCasesOn(const std::string &Platform, uint32_t Cases);
};

void BoardDifferential::RunCasesOn(const std::string &Platform, uint32_t Cases) {
  ASSERT_NE(MakeKey("signer"), nullptr);
  // A small capsule (one descriptor array in every shape) and one of 1 MiB
  // (two arrays when scattered a page a block).
  const Bytes Small = SignedCapsule("signer", "small.bin");
  ASSERT_EQ(Tool("volume --size 1048576 --out big-fv.bin").Exit, 0);
  ASSERT_EQ(Tool("sign --key signer.pem --out big.bin big-fv.bin").Exit, 0);
  const std::vector<Bytes> Capsules = {Small, Read("big.bin")};
  ASSERT_FALSE(Capsules[0].empty() || Capsules[1].empty());
  const std::string Rom = test_common::ReadText(CAPSULE_BOARD_ROM_PATH);

  const uint32_t Seed = FromEnvironment("CAPSULE_BOARD_SEED", kDefaultSeed);
  const uint32_t Jobs = std::clamp(std::thread::hardware_concurrency() / 2, 1u, 6u);

  // Workers replay the cases in order of their index; this thread compares
  // each as it comes, so the dumps of only a few cases are on disk at once.
  std::vector<std::promise<CaseOutcome>> Promises(Cases);
  std::atomic<uint32_t> Next{0};
  std::vector<std::thread> Workers;
  for (uint32_t J = 0; J < Jobs; J++) {
    Workers.emplace_back([&] {
      for (uint32_t I; (I = Next++) < Cases;) {
        Promises[I].set_value(Replay(MakeLayoutCase(Capsules, Seed, I), Platform));
      }
    });
  }
  std::map<std::string, int> Compared, Skipped, Outcomes;
  int ZeroPageCases = 0;
  // How many cases are done, on standard error while it is a terminal (a
  // run by hand of thousands of cases); nothing under ctest.
  tools::Progress Shown("board differential", Cases, "cases", 0, true);
  for (uint32_t I = 0; I < Cases; I++) {
    const CaseOutcome Outcome = Promises[I].get_future().get();
    Shown.Advance(I + 1);
    const LayoutCase &Case = Outcome.Case;
    const std::string Kind = LayoutKindName(Case.Kind);
    // A case that fails leaves its layout where the folder's removal does not reach.
    const std::string Kept = ::testing::TempDir() + "board-differential-" + Case.Name + ".json";
    SCOPED_TRACE(Case.Name + " (CAPSULE_BOARD_SEED=" + std::to_string(Seed) + "; the layout is kept as " + Kept + ")");
    const int FailuresBefore = ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
    if (!Outcome.Skipped.empty()) {
      // Nothing to hold the board's answer against; it must still answer,
      // and leave the ROM as it was.
      Shown.Erase();
      std::printf("skipped %s: %s\n", Case.Name.c_str(), Outcome.Skipped.c_str());
      std::fflush(stdout);
      Skipped[Kind]++;
      const json Report = json::parse(Outcome.OnBoard.Out, nullptr, false);
      ASSERT_TRUE(Report.is_object()) << Outcome.OnBoard.Out << Outcome.OnBoard.Err;
      EXPECT_EQ(Outcome.OnBoard.Exit, ReplayExitFor(Report)) << Outcome.OnBoard.Out << Outcome.OnBoard.Err;
      EXPECT_EQ(test_common::ReadText(Path(Case.Name + "-board/rom.bin")), Rom) << "the ROM changed";
      std::filesystem::remove_all(Path(Case.Name + "-board"));
      continue;
    }
    Compared[Kind]++;
    ZeroPageCases += Outcome.ZeroPages > 0 ? 1 : 0;
    ExpectSameResults(Outcome, Capsules, Rom);
    const json Report = json::parse(Outcome.OnBoard.Out, nullptr, false);
    if (Report.is_object()) {
      Outcomes[Report["check"].dump() + " " + Report["coalesce"].dump() + " " + Report["authenticate"].dump() + " " +
               Report["create_state"].dump()]++;
    }
    if (::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count() > FailuresBefore) {
      std::filesystem::copy_file(Path(Case.Name + ".json"), Kept, std::filesystem::copy_options::overwrite_existing);
    }
    for (const char *Suffix : {"-host", "-board"}) {
      std::filesystem::remove_all(Path(Case.Name + Suffix));
    }
  }
  for (std::thread &W : Workers) {
    W.join();
  }
  Shown.Finish();

  std::printf("%u cases from seed %u, %u at a time: %d with zero pages given to the emulator\n", Cases, Seed, Jobs,
              ZeroPageCases);
  for (uint32_t K = 0; K < std::min(Cases, kLayoutKinds); K++) {
    const std::string Kind = LayoutKindName(static_cast<LayoutKind>(K));
    std::printf("  %-18s %3d compared, %d skipped\n", Kind.c_str(), Compared[Kind], Skipped[Kind]);
    // Every kind that was drawn must have been held against the emulator.
    EXPECT_GT(Compared[Kind], 0) << Kind << ": every case skipped";
  }
  std::printf("  what the services answered (check, coalesce, authenticate, create_state):\n");
  for (const auto &[Statuses, Count] : Outcomes) {
    std::printf("  %4d %s\n", Count, Statuses.c_str());
  }
}

TEST_F(BoardDifferential, RandomAndHostileLayoutsGiveTheEmulatorsReportsAndDumps) { RunCases("", kDefaultCases); }

// The same comparison on a PI-only platform: the module reads its variable
// and shadowed itself through the PI adapter on both machines. Fewer cases:
// the adapter changes how the module is reached, not what the layouts test.
TEST_F(BoardDifferential, OnAPiOnlyPlatformLayoutsGiveTheEmulatorsReportsAndDumps) {
  RunCases("--platform pi", kDefaultPiCases);
}

// A run by hand of many cases shows how many are done while standard error
// is a terminal: this program itself, on a pseudo-terminal, replaying a few.
TEST_F(BoardRun, DifferentialRunShowsHowManyCasesAreDoneOnATerminal) {
  char Self[4096];
  const ssize_t Length = readlink("/proc/self/exe", Self, sizeof(Self) - 1);
  ASSERT_GT(Length, 0);
  const ToolRun Run = test_common::RunOnTerminal(
      "/usr/bin/env", "CAPSULE_BOARD_CASES=2 " + Quote(std::string(Self, static_cast<size_t>(Length))) +
                          " --gtest_filter=BoardDifferential.RandomAndHostileLayoutsGiveTheEmulatorsReportsAndDumps");
  ASSERT_EQ(Run.Exit, 0) << Run.Out << Run.Err;
  EXPECT_NE(Run.Out.find("2 cases from seed"), std::string::npos) << Run.Out;
  EXPECT_EQ(Run.Err.rfind("\rboard differential: 0 of 2 cases\033[K", 0), 0u) << Run.Err;
  EXPECT_NE(Run.Err.find("2 of 2 cases"), std::string::npos) << Run.Err;
  ASSERT_GE(Run.Err.size(), 4u);
  EXPECT_EQ(Run.Err.substr(Run.Err.size() - 4), "\r\033[K") << Run.Err;
}

}  // namespace

}  // namespace board_test
