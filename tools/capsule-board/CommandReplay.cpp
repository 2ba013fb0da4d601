// capsule-board replay LAYOUT.json [--key PUB.pem]... [--primary-only] [--dump DIR] [--json]
//                                  [--cpu MODEL] [--memory MiB]:
// pei-host's replay on the board. The layout is read by pei-host's reader
// (tools/common/ReplayLayout.h), its regions decoded straight into the image
// of guest RAM the machine starts with; its boot mode, variable and range (and
// the keys, with the key-policy HOB) reach the board through fw_cfg; the board calls
// CheckCapsuleUpdate, CapsuleCoalesce and, given keys and a gathered image,
// CapsuleAuthenticate and CapsuleCreateState, and prints the report pei-host
// prints. --dump reads the range, the regions, the hand-off copy and the ROM
// back through QMP, each file whole or not at all. Exit 0 when no service
// called answered an error (a warning is not one), 1 when one did or the
// board cannot be run or booted (or faults), the report printed in full
// either way; 2 for an unusable layout, key or machine option, or a dump that
// cannot be written (after the report).
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "board/BoardMemoryMap.h"
#include "tools/capsule-board/BoardCommon.h"
#include "tools/common/CommandRegistry.h"
#include "tools/common/HandOffLimit.h"
#include "tools/common/InputLimits.h"
#include "tools/common/KeySetup.h"
#include "tools/common/PlatformOption.h"
#include "tools/common/ReplayOptions.h"

namespace {

using nlohmann::json;

struct ReplayOptions {
  host::PlatformKind Kind = host::PlatformKind::Framework;
  std::string LayoutPath;
  std::string DumpDir;
  bool Json = false;
  std::vector<std::string> KeyPaths;
  bool PrimaryOnly = false;
  std::string MapPath;  // --map: the gather drawn as SVG, without copies
  tools::MachineOptions Machine;
};

int Fail(int Code, const std::string &Reason) {
  std::fprintf(stderr, "capsule-board replay: %s\n", Reason.c_str());
  return Code;
}

// The board's serial log, for a run that ended without a report: what it
// did before it stopped.
void PrintLog(const tools::BoardOutcome &Outcome) {
  for (const std::string &Line : tools::BoardLogLines(Outcome)) {
    std::cout << Line << "\n";
  }
}

int RunReplay(const ReplayOptions &Options) {
  std::string Error = tools::MachineRefusal(Options.Machine);
  if (!Error.empty()) {
    return Fail(2, Error);
  }
  std::vector<std::vector<uint8_t>> Keys;
  if (!tools::ReadKeyModuli(Options.KeyPaths, &Keys, &Error)) {
    return Fail(2, Error);
  }
  tools::BoardMemoryImage Memory;
  if (!Memory.Create(Options.Machine.MemoryMiB, &Error)) {
    return Fail(1, Error);
  }
  tools::ReplayLayout L;
  if (!tools::ReadLayoutFile(Options.LayoutPath, tools::BoardLayoutLimits(Options.Machine), Memory, &L, &Error,
                             Options.Json ? nullptr : "capsule-board replay")) {
    return Fail(2, Error);
  }
  if (!Keys.empty()) {
    const std::string TooLarge = tools::HandOffRefusal(
        [&](uint64_t Address, void *Into, size_t Length) { return Memory.Read(Address, Into, Length); }, L);
    if (!TooLarge.empty()) {
      return Fail(2, TooLarge);
    }
  }
  tools::BoardInputs Inputs;
  Inputs.BootMode = L.BootMode;
  if (L.HasVariable) {
    Inputs.Variable = L.Variable;
  }
  Inputs.HasRange = true;
  Inputs.RangeBase = L.RangeBase;
  Inputs.RangeSize = L.RangeSize;
  Inputs.Keys = Keys;
  if (!Keys.empty()) {
    Inputs.PrimaryKeyOnly = Options.PrimaryOnly ? 1 : 0;
  }
  Inputs.Memory = &Memory;
  Inputs.PiPlatform = Options.Kind == host::PlatformKind::Pi;

  namespace fs = std::filesystem;
  std::function<std::vector<tools::MemoryDump>(const json &)> Dumps;
  std::string DumpError;
  if (!Options.DumpDir.empty()) {
    std::error_code Failed;
    fs::create_directories(Options.DumpDir, Failed);
    if (Failed) {
      DumpError = "cannot make the dump folder '" + Options.DumpDir + "': " + Failed.message();
    }
    const fs::path Dir(Options.DumpDir);
    Dumps = [&, Dir](const json &Report) {
      std::vector<tools::MemoryDump> List;
      if (!DumpError.empty()) {
        return List;
      }
      List.push_back({L.RangeBase, L.RangeSize, (Dir / "range.bin").string()});
      for (size_t I = 0; I < L.Regions.size(); I++) {
        List.push_back(
            {L.Regions[I].Base, L.Regions[I].Size, (Dir / ("region-" + std::to_string(I) + ".bin")).string()});
      }
      if (Report.contains("hob") && Report["hob"].is_object()) {
        List.push_back({Report["hob"]["base"].get<uint64_t>(), Report["hob"]["length"].get<uint64_t>(),
                        (Dir / "handoff.bin").string()});
      }
      List.push_back({BOARD_ROM_BASE, BOARD_ROM_SIZE, (Dir / "rom.bin").string()});
      return List;
    };
  }
  tools::BoardOutcome Outcome;
  if (!tools::RunBoard(Options.Machine, Inputs, Dumps, &Outcome, &Error)) {
    return Fail(1, Error);
  }
  if (DumpError.empty()) {
    DumpError = Outcome.DumpError;
  }
  if (Outcome.ExitValue == BOARD_EXIT_EXCEPTION) {
    if (!Options.Json) {
      PrintLog(Outcome);
    }
    return Fail(1, "the board caught a processor exception: " + Outcome.Exception);
  }
  if (Outcome.ExitValue != BOARD_EXIT_DONE || !Outcome.Report) {
    if (!Options.Json) {
      PrintLog(Outcome);
    }
    return Fail(1, Outcome.ExitValue == BOARD_EXIT_BAD_INPUT ? "the board refused its inputs"
                                                             : "the board did not boot the module");
  }
  // pei-host replay's report, from the board's: a processor exception ends
  // the board's run before its report, so a report means no call faulted.
  tools::ReplayOutcome Replayed;
  tools::ReadBoardReport(*Outcome.Report, &Replayed);
  std::string MapError;
  const bool Drawn =
      !Options.MapPath.empty() &&
      tools::DrawBoardMap(Options.MapPath, Memory, L.RangeBase, L.RangeSize,
                          L.HasVariable ? std::optional<uint64_t>(L.Variable) : std::nullopt, Replayed, &MapError) &&
      Replayed.Report[host::UpdateStep::CapsuleCoalesce].Ran;
  // The report goes to standard output, unless the picture streams there.
  std::ostream &Out = Options.MapPath == "-" ? std::cerr : std::cout;
  if (Options.Json) {
    Out << tools::ReplayJson(Replayed).dump() << "\n";
  } else {
    tools::PrintReplayText(Replayed, Out);
    if (Drawn) {
      Out << "gather map:         " << (Options.MapPath == "-" ? std::string("standard output") : Options.MapPath)
          << "\n";
    }
  }
  std::cout.flush();
  if (!DumpError.empty()) {
    return Fail(2, DumpError);
  }
  if (!MapError.empty()) {
    return Fail(2, "--map: " + MapError);
  }
  const std::string Failure = tools::ReplayFailure(Replayed);
  return Failure.empty() ? 0 : Fail(1, Failure);
}

tools::CommandRegistrar Register([](CLI::App &App) {
  auto *Replay = App.add_subcommand(
      "replay",
      "Boot the board with LAYOUT's memory, variable and range, call CheckCapsuleUpdate and then\n"
      "CapsuleCoalesce with its range, and report the statuses and the caller's variables as pei-host\n"
      "replay does. Given --key, then CapsuleAuthenticate on the gathered image and, when it succeeds,\n"
      "CapsuleCreateState.");
  static ReplayOptions Options;
  Replay->add_option("LAYOUT", Options.LayoutPath, "the layout, a JSON file; - reads standard input")
      ->type_name("FILE")
      ->required();
  Replay
      ->add_option("--dump", Options.DumpDir,
                   "write DIR/range.bin, DIR/region-<i>.bin, (once a capsule-volume HOB exists) DIR/handoff.bin "
                   "and DIR/rom.bin (the ROM as read back after the run)")
      ->type_name("DIR")
      ->check(tools::NonEmptyPath("folder"));
  Replay->add_flag("--json", Options.Json, "print one JSON object instead of a readable report");
  tools::AddPlatformOption(*Replay, &Options.Kind);
  tools::AddReplayKeyOptions(Replay, &Options.KeyPaths, &Options.PrimaryOnly);
  tools::AddMapOption(Replay, &Options.MapPath, " (the board logs no copies: none is drawn)");
  tools::AddMachineOptions(Replay, &Options.Machine);
  Replay->callback([] {
    tools::RefusePolicyWithoutKeys(Options.PrimaryOnly, Options.KeyPaths);
    std::vector<std::string> Inputs = Options.KeyPaths;
    Inputs.push_back(Options.LayoutPath);
    tools::CheckOneStandardInput(Inputs);
    throw CLI::RuntimeError(RunReplay(Options));
  });
});

}  // namespace
