// capsule-board replay LAYOUT.json [--key PUB.pem]... [--primary-only] [--dump DIR] [--json]
//                                  [--cpu MODEL] [--memory MiB]:
// pei-host's replay on the board. The layout's regions are placed in guest RAM
// by QEMU's generic loader, its boot mode, variable and range (and the keys,
// with the key-policy HOB) reach the board through fw_cfg; the board calls
// CheckCapsuleUpdate, CapsuleCoalesce and, given keys and a gathered image,
// CapsuleAuthenticate and CapsuleCreateState, and prints the report pei-host
// prints. --dump reads the range, the regions, the hand-off copy and the ROM
// back through QMP. Exit 0 once the calls ran, 1 when the board cannot be run
// or booted (or faults), 2 for an unusable layout or key.
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "board/BoardMemoryMap.h"
#include "tools/capsule-board/BoardCommon.h"
#include "tools/common/CommandRegistry.h"
#include "tools/common/KeySetup.h"
#include "tools/common/PlatformOption.h"

namespace {

using nlohmann::json;

// The board places layouts anywhere in 32-bit RAM; CheckPlacement then keeps
// them off its own memory.
const tools::LayoutLimits kBoardLimits = {0, 0x100000000ull, "4 GiB", "0"};

struct ReplayOptions {
  host::PlatformKind Kind = host::PlatformKind::Framework;
  std::string LayoutPath;
  std::string DumpDir;
  bool Json = false;
  std::vector<std::string> KeyPaths;
  bool PrimaryOnly = false;
  tools::MachineOptions Machine;
};

int Fail(int Code, const std::string &Reason) {
  std::fprintf(stderr, "capsule-board replay: %s\n", Reason.c_str());
  return Code;
}

int RunReplay(const ReplayOptions &Options) {
  tools::Layout L;
  std::string Error;
  std::vector<std::vector<uint8_t>> Keys;
  if (!tools::ReadLayout(Options.LayoutPath, kBoardLimits, &L, &Error) ||
      !tools::ReadKeyModuli(Options.KeyPaths, &Keys, &Error)) {
    return Fail(2, Error);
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
  Inputs.Regions = L.Regions;
  Inputs.PiPlatform = Options.Kind == host::PlatformKind::Pi;
  if (!tools::CheckPlacement(Options.Machine, Inputs, &Error)) {
    return Fail(2, Error);
  }

  namespace fs = std::filesystem;
  std::function<std::vector<tools::MemoryDump>(const json &)> Dumps;
  if (!Options.DumpDir.empty()) {
    std::error_code Failed;
    fs::create_directories(Options.DumpDir, Failed);
    const fs::path Dir = fs::absolute(Options.DumpDir);
    Dumps = [&, Dir](const json &Report) {
      std::vector<tools::MemoryDump> List = {{L.RangeBase, L.RangeSize, (Dir / "range.bin").string()}};
      for (size_t I = 0; I < L.Regions.size(); I++) {
        List.push_back(
            {L.Regions[I].Base, L.Regions[I].Bytes.size(), (Dir / ("region-" + std::to_string(I) + ".bin")).string()});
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
  if (!Options.Json) {
    for (const std::string &Line : Outcome.Log) {
      std::cout << Line << "\n";
    }
  }
  if (Outcome.ExitValue == BOARD_EXIT_EXCEPTION) {
    return Fail(1, "the board caught a processor exception: " + Outcome.Exception);
  }
  if (Outcome.ExitValue != BOARD_EXIT_DONE || !Outcome.Report) {
    return Fail(1, Outcome.ExitValue == BOARD_EXIT_BAD_INPUT ? "the board refused its inputs"
                                                             : "the board did not boot the module");
  }
  if (Options.Json) {
    // Re-serialised as pei-host writes its object, so the two print alike. A
    // processor exception ends the board's run before its report, so a
    // report means no call faulted.
    json Object = *Outcome.Report;
    if (!Object.contains("fault")) {
      Object["fault"] = nullptr;
    }
    std::cout << Object.dump() << "\n";
  }
  return 0;
}

tools::CommandRegistrar Register([](CLI::App &App) {
  auto *Replay = App.add_subcommand(
      "replay",
      "Boot the board with LAYOUT's memory, variable and range, call CheckCapsuleUpdate and then\n"
      "CapsuleCoalesce with its range, and report the statuses and the caller's variables as pei-host\n"
      "replay does. Given --key, then CapsuleAuthenticate on the gathered image and, when it succeeds,\n"
      "CapsuleCreateState.");
  static ReplayOptions Options;
  Replay->add_option("LAYOUT", Options.LayoutPath, "the layout, a JSON file")->required();
  Replay->add_option("--dump", Options.DumpDir,
                     "write DIR/range.bin, DIR/region-<i>.bin, (once a capsule-volume HOB exists) DIR/handoff.bin "
                     "and DIR/rom.bin (the ROM as read back after the run)");
  Replay->add_flag("--json", Options.Json, "print one JSON object instead of the board's log");
  tools::AddPlatformOption(*Replay, &Options.Kind);
  Replay->add_option(
      "--key", Options.KeyPaths,
      "an RSA-2048 public key (a PEM file or a pkcs11: URI) for the key provider: key 0, and a second key 1");
  Replay->add_flag("--primary-only", Options.PrimaryOnly,
                   "with --key, the key-policy HOB says PrimaryKeyOnly 1 instead of 0");
  tools::AddMachineOptions(Replay, &Options.Machine);
  Replay->callback([] { throw CLI::RuntimeError(RunReplay(Options)); });
});

}  // namespace
