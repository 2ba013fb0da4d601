// capsule-board run [--capsule CAPSULE --key PUB.pem ...] [--primary-only | --no-policy-hob] [--seed N]
//                   [--boot-mode N] [--cpu MODEL] [--memory MiB] [--json]:
// pei-host's main job on the board, its steps named as pei-host names them:
//   sign: the built-in volume signed with a fresh RSA-2048 key (no such step
//      with --capsule);
//   scatter: the capsule's pages and descriptor arrays planned in random places of
//      [16 MiB, 80 MiB), as pei-host plans them, and written into the image of guest RAM;
//   boot: the board from its reset vector with the keys and the policy: the module in
//      place from the ROM, shadowed into RAM, then the services; the ROM read back and
//      compared with the ROM image;
//   services: what the board's CheckCapsuleUpdate, CapsuleCoalesce over [16 MiB, 80 MiB),
//      CapsuleAuthenticate and CapsuleCreateState answered, through the published CapsulePpi;
//   handoff: the pages the capsule-volume HOB names read back and compared with the
//      signed capsule.
// Scatter comes before boot, where pei-host has it after: the board's RAM is
// the image it starts with, so the pages are placed before it boots.
// Exit 0 when every step did what it should, 1 when a service answers otherwise or the
// board fails, 2 for unusable input; each failure with a one-line reason.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>

#include "board/BoardMemoryMap.h"
#include "host/scenario/CapsuleScatter.h"
#include "host/scenario/CapsuleSigning.h"
#include "host/scenario/CapsuleUpdate.h"
#include "tools/capsule-board/BoardCommon.h"
#include "tools/common/CommandRegistry.h"
#include "tools/common/InputLimits.h"
#include "tools/common/KeySetup.h"
#include "tools/common/PlatformOption.h"
#include "tools/common/ReplayOptions.h"
#include "tools/common/UpdateReportJson.h"

namespace {

using host::UpdateStep;
using nlohmann::json;

constexpr uint32_t kRegionBase = 0x01000000;  // as pei-host scatters and gathers
constexpr uint32_t kRegionSize = 0x04000000;

struct RunOptions {
  bool HasCapsule = false;  // false: the built-in volume, signed afresh
  std::string CapsulePath;
  std::vector<std::string> KeyPaths;
  bool PrimaryOnly = false;
  bool NoPolicyHob = false;
  uint32_t Seed = 1;
  EFI_BOOT_MODE BootMode = BOOT_ON_FLASH_UPDATE;
  host::PlatformKind Kind = host::PlatformKind::Framework;
  bool Json = false;
  std::string Fault;
  std::string MapPath;  // --map: the gather drawn as SVG, without copies
  tools::MachineOptions Machine;
};

// The services' outcomes from the board's report (Read, as a replay's) and
// its timing line.
void ReadServices(const tools::BoardOutcome &Outcome, const tools::ReplayOutcome &Read, host::UpdateReport *Report) {
  for (UpdateStep Step : {UpdateStep::CheckCapsuleUpdate, UpdateStep::CapsuleCoalesce, UpdateStep::CapsuleAuthenticate,
                          UpdateStep::CapsuleCreateState}) {
    (*Report)[Step] = Read.Report[Step];
  }
  Report->HasHob = Read.Report.HasHob;
  Report->HobBase = Read.Report.HobBase;
  Report->HobLength = Read.Report.HobLength;
  for (const std::string &Line : Outcome.Log) {
    if (Line.rfind("board: microseconds ", 0) != 0) {
      continue;
    }
    std::istringstream Words(Line.substr(20));
    for (std::string Word; Words >> Word;) {
      const size_t Equals = Word.find('=');
      for (size_t I = 0; I < static_cast<size_t>(UpdateStep::Count); I++) {
        if (Equals != std::string::npos && Word.substr(0, Equals) == host::UpdateStepName(static_cast<UpdateStep>(I)) &&
            Word.substr(Equals + 1) != "-") {
          Report->Steps[I].Microseconds = std::stoull(Word.substr(Equals + 1));
        }
      }
    }
  }
}

// One run's state, carried from step to step. Each step returns true to go
// on; false once it has failed (Report.Fail; Exit 2 for unusable input).
struct Run {
  Run(const RunOptions &O, host::StepLog &L) : Options(O), Log(L) {}
  const RunOptions &Options;
  host::StepLog &Log;
  host::UpdateReport Report;
  std::vector<std::vector<uint8_t>> Keys;
  std::vector<uint8_t> Capsule, Rom, RomRead, Copy, Gathered;
  tools::BoardInputs Inputs;
  tools::BoardMemoryImage Memory;
  tools::BoardOutcome Outcome;
  tools::ReplayOutcome Board;  // the board's report, read as a replay's
  std::string Error, MapError;
  bool Drawn = false;
  int Exit = 1;
  bool UpdatePath() const { return Options.BootMode == BOOT_ON_FLASH_UPDATE; }
};

// The capsule: the built-in volume signed with a fresh key. A capsule given
// with --capsule is not signed here: the run then has no sign step.
bool Sign(Run &R) {
  R.Log.Begin("sign");
  host::TimeStep(&R.Report, UpdateStep::Sign, [&] {
    const std::unique_ptr<host::SigningKey> Signer = host::SigningKey::Generate();
    if (Signer == nullptr) {
      return EFI_DEVICE_ERROR;
    }
    R.Capsule = host::SignCapsule(host::DefaultCapsule(), *Signer);
    R.Log.Line() << "the built-in volume signed with a fresh RSA-2048 key (e = 65537); SHA-256, PKCS#1 v1.5\n";
    R.Log.Line() << "capsule: " << R.Capsule.size() << " bytes, the volume and its " << host::kSignatureTrailerBytes
                 << "-byte signature trailer\n";
    if (R.Keys.empty()) {
      R.Keys.push_back(Signer->ModulusLittleEndian());
    }
    return EFI_SUCCESS;
  });
  R.Log.Line() << host::StepLine("sign", R.Report[UpdateStep::Sign]) << "\n";
  if (R.Report[UpdateStep::Sign].Status != EFI_SUCCESS) {
    R.Report.Fail(UpdateStep::Sign, "OpenSSL cannot make an RSA-2048 key");
    return false;
  }
  return true;
}

// The capsule's pages and descriptor arrays planned as pei-host plans them
// and written into the image of guest RAM, with the variable, the range and
// the keys.
bool Scatter(Run &R) {
  R.Log.Begin("scatter");
  host::ScatterPlan Plan;
  const EFI_STATUS Laid = host::TimeStep(&R.Report, UpdateStep::Scatter, [&] {
    std::mt19937 Random(R.Options.Seed);
    return host::PlanScatter(R.Capsule.size(), kRegionBase, kRegionSize, host::ScatterShape::Pages, Random, &Plan,
                             &R.Error)
               ? EFI_SUCCESS
               : EFI_BAD_BUFFER_SIZE;
  });
  if (Laid != EFI_SUCCESS) {
    R.Log.Line() << host::StepLine("scatter", R.Report[UpdateStep::Scatter]) << "\n";
    R.Report.Fail(UpdateStep::Scatter, "cannot lay out the capsule: " + R.Error);
    R.Exit = 2;
    return false;
  }
  bool Placed = R.Memory.Create(R.Options.Machine.MemoryMiB, &R.Error);
  for (const host::ScatterBlock &Block : Plan.Blocks) {
    Placed = Placed && R.Memory.Write(Block.Address, R.Capsule.data() + Block.Offset, Block.Length, &R.Error);
  }
  for (size_t I = 0; I < Plan.Arrays.size(); I++) {
    const std::vector<uint8_t> Array = host::DescriptorArrayBytes(Plan, I);
    Placed = Placed && R.Memory.Write(Plan.Arrays[I], Array.data(), Array.size(), &R.Error);
  }
  if (!Placed) {
    R.Report.Fail(UpdateStep::Scatter, "cannot place the capsule in the board's memory: " + R.Error);
    return false;
  }
  R.Inputs.Memory = &R.Memory;
  R.Log.Line() << "capsule: " << (R.Options.HasCapsule ? tools::InputName(R.Options.CapsulePath) + ", " : "")
               << R.Capsule.size() << " bytes in " << Plan.Blocks.size() << " data pages and " << Plan.Arrays.size()
               << " descriptor pages in the board's memory over " << host::HexAddress(kRegionBase) << "-"
               << host::HexAddress(static_cast<uint64_t>(kRegionBase) + kRegionSize - 1) << ", list at "
               << host::HexAddress(Plan.ListAddress()) << "\n";
  R.Log.Line() << "\"CapsuleUpdateData\": " << host::HexAddress(Plan.ListAddress()) << "\n";
  R.Log.Line() << host::StepLine("scatter", R.Report[UpdateStep::Scatter]) << "\n";
  R.Inputs.Variable = Plan.ListAddress();
  R.Inputs.HasRange = true;
  R.Inputs.RangeBase = kRegionBase;
  R.Inputs.RangeSize = kRegionSize;
  R.Inputs.Keys = R.Keys;
  if (!R.Options.NoPolicyHob) {
    R.Inputs.PrimaryKeyOnly = R.Options.PrimaryOnly ? 1 : 0;
  }
  return true;
}

// The board booted with the keys and the policy; the ROM, the gathered image
// and, once there is a capsule-volume HOB, its pages read back while the
// board holds after its report.
bool Boot(Run &R) {
  R.Log.Begin("boot", "the board in QEMU (" + R.Options.Machine.Cpu + ", " +
                          std::to_string(R.Options.Machine.MemoryMiB) + " MiB)");
  if (R.UpdatePath()) {
    for (size_t I = 0; I < R.Keys.size(); I++) {
      R.Log.Line() << "key " << I << ": "
                   << (R.Options.KeyPaths.empty() ? std::string("the signer's public modulus")
                                                  : tools::InputName(R.Options.KeyPaths[I]))
                   << "\n";
    }
    R.Log.Line() << "key-policy HOB: "
                 << (R.Options.NoPolicyHob   ? "none"
                     : R.Options.PrimaryOnly ? "PrimaryKeyOnly 1"
                                             : "PrimaryKeyOnly 0")
                 << "\n";
  }
  const uint64_t ImageBytes = R.Capsule.size() + host::kCapDHeaderBytes;
  bool Ran = false;
  host::TimeStep(&R.Report, UpdateStep::Boot, [&] {
    Ran = tools::RunBoard(
        R.Options.Machine, R.Inputs,
        [&](const json &Board) {
          std::vector<tools::MemoryDump> List = {{BOARD_ROM_BASE, BOARD_ROM_SIZE, "", &R.RomRead}};
          // The gathered image, when it is the size the capsule gathers to.
          if (Board["memory_base"].is_number_unsigned() && Board["memory_size"] == ImageBytes) {
            List.push_back({Board["memory_base"].get<uint64_t>(), ImageBytes, "", &R.Gathered});
          }
          if (Board["hob"].is_object()) {
            List.push_back({Board["hob"]["base"].get<uint64_t>(), Board["hob"]["length"].get<uint64_t>(), "", &R.Copy});
          }
          return List;
        },
        &R.Outcome, &R.Error);
    return Ran ? tools::BootStatus(R.Outcome) : EFI_LOAD_ERROR;
  });
  for (const std::string &Line : tools::BoardLogLines(R.Outcome)) {
    // The services' times are the services step's.
    if (Line.rfind("board: microseconds ", 0) != 0) {
      R.Log.Line() << Line << "\n";
    }
  }
  R.Log.Line() << host::StepLine("boot", R.Report[UpdateStep::Boot]) << "\n";
  if (!Ran || R.Outcome.ExitValue == BOARD_EXIT_EXCEPTION || R.Report[UpdateStep::Boot].Status != EFI_SUCCESS ||
      !R.Outcome.Report) {
    R.Report.Fail(UpdateStep::Boot, !Ran ? R.Error
                                    : R.Outcome.ExitValue == BOARD_EXIT_EXCEPTION
                                        ? "the board caught a processor exception: " + R.Outcome.Exception
                                        : "the board did not boot the module (" +
                                              host::StatusName(R.Report[UpdateStep::Boot].Status) + ")");
    return false;
  }
  if (R.Rom != R.RomRead) {
    R.Report.Fail(UpdateStep::Boot, "the ROM read back after the run is not the ROM image");
    return false;
  }
  R.Log.Line() << "the ROM read back after the run equals the ROM image (" << R.Rom.size() << " bytes)\n";
  return true;
}

// What the board's services answered through its CapsulePpi, printed as
// pei-host prints its calls. Each must answer no error (judged by sign, as
// the module judges statuses), and only EFI_SUCCESS from CapsuleAuthenticate
// trusts the capsule. With --map, the CapsuleCoalesce call is drawn.
bool Services(Run &R) {
  tools::ReadBoardReport(*R.Outcome.Report, &R.Board);
  ReadServices(R.Outcome, R.Board, &R.Report);
  if (!R.Options.MapPath.empty()) {
    R.Drawn = tools::DrawBoardMap(R.Options.MapPath, R.Memory, kRegionBase, kRegionSize, R.Inputs.Variable, R.Board,
                                  &R.MapError);
  }
  R.Log.Begin("services", "through CapsulePpi as the board published it, in ring 0");
  const std::string Image = host::HexAddress(R.Board.MemoryBase);
  const std::pair<UpdateStep, std::string> Calls[] = {
      {UpdateStep::CheckCapsuleUpdate, "CheckCapsuleUpdate"},
      {UpdateStep::CapsuleCoalesce,
       "CapsuleCoalesce(" + host::HexAddress(kRegionBase) + ", " + host::HexAddress(kRegionSize) + ")"},
      {UpdateStep::CapsuleAuthenticate,
       "CapsuleAuthenticate(" + Image + ", " + std::to_string(R.Board.MemorySize) + ")"},
      {UpdateStep::CapsuleCreateState, "CapsuleCreateState(" + Image + ")"}};
  for (const auto &[Step, Label] : Calls) {
    const std::string Name = host::UpdateStepName(Step);
    if (!R.Report[Step].Ran) {
      R.Log.Line() << Name << ": not called\n";
      return R.Report.Fail(Step, "the board did not call " + Name);
    }
    R.Log.Line() << host::StepLine(Label, R.Report[Step]) << "\n";
    if (!R.Report[Step].ReturnedNoError()) {
      return R.Report.Fail(Step, Name + " returned " + host::StatusName(R.Report[Step].Status));
    }
    if (Step == UpdateStep::CapsuleCoalesce) {
      // The image read back is checked as pei-host checks its own.
      if (!host::IsGatheredImageOf(R.Gathered.data(), R.Gathered.size(), R.Capsule)) {
        return R.Report.Fail(Step, "the gathered image is not \"CapD\", the capsule's size and the capsule's bytes");
      }
      R.Log.Line() << "gathered: " << R.Gathered.size() << " bytes at " << Image << ": \"CapD\", " << R.Capsule.size()
                   << ", and the capsule byte for byte\n";
    }
    if (Step == UpdateStep::CapsuleAuthenticate && !R.Report[Step].Succeeded()) {
      // A warning is no error, but only EFI_SUCCESS trusts the capsule.
      return R.Report.Fail(Step, "CapsuleAuthenticate returned " + host::StatusName(R.Report[Step].Status) +
                                     ", not EFI_SUCCESS: the capsule is not handed off");
    }
  }
  return true;
}

// The pages the capsule-volume HOB names, read back, equal the signed capsule.
bool Handoff(Run &R) {
  R.Log.Begin("handoff");
  std::string Why;
  host::TimeStep(&R.Report, UpdateStep::HandOff, [&] {
    if (!R.Report.HasHob) {
      Why = "CapsuleCreateState added no capsule-volume HOB";
      return EFI_NOT_FOUND;
    }
    if (R.Report.HobLength != R.Capsule.size() || R.Copy != R.Capsule) {
      Why = "the pages the capsule-volume HOB names do not hold the signed capsule byte for byte";
      return EFI_VOLUME_CORRUPTED;
    }
    return EFI_SUCCESS;
  });
  if (R.Report.HasHob) {
    R.Log.Line() << "capsule-volume HOB: BaseAddress " << host::HexAddress(R.Report.HobBase) << ", Length "
                 << R.Report.HobLength << "\n";
  }
  if (R.Report[UpdateStep::HandOff].Status == EFI_SUCCESS) {
    R.Log.Line() << "its pages hold the signed capsule byte for byte, and its Length is exact\n";
  }
  R.Log.Line() << host::StepLine("handoff", R.Report[UpdateStep::HandOff]) << "\n";
  if (R.Report[UpdateStep::HandOff].Status != EFI_SUCCESS) {
    R.Report.Fail(UpdateStep::HandOff, Why);
    return false;
  }
  R.Log.Out() << "update path complete: the capsule was gathered, authenticated and handed off on the board\n";
  if (R.Drawn) {
    R.Log.Out() << "gather map: " << (R.Options.MapPath == "-" ? std::string("standard output") : R.Options.MapPath)
                << "\n";
  }
  return true;
}

int RunMain(const RunOptions &Options) {
  auto Refuse = [](const std::string &Reason) {
    std::fprintf(stderr, "capsule-board: %s\n", Reason.c_str());
    return 2;
  };
  if (Options.HasCapsule && Options.KeyPaths.empty()) {
    return Refuse("--capsule needs at least one --key PUB.pem to check the capsule against");
  }
  // The report goes to standard output, unless the picture streams there.
  std::ostream &Out = Options.MapPath == "-" ? std::cerr : std::cout;
  std::ostringstream Quiet;
  host::StepLog Log(Options.Json ? static_cast<std::ostream &>(Quiet) : Out);
  Run R(Options, Log);
  R.Error = tools::MachineRefusal(Options.Machine);
  if (!R.Error.empty() || !tools::ReadKeyModuli(Options.KeyPaths, &R.Keys, &R.Error) ||
      (Options.HasCapsule &&
       !tools::ReadInput(Options.CapsulePath, tools::kMainJobCapsuleLimit, &R.Capsule, &R.Error)) ||
      !tools::ReadInput(tools::BoardRomPath(Options.Machine), tools::kRomLimit, &R.Rom, &R.Error)) {
    return Refuse(R.Error);
  }
  R.Inputs.BootMode = Options.BootMode;
  R.Inputs.Fault = Options.Fault;
  R.Inputs.PiPlatform = Options.Kind == host::PlatformKind::Pi;
  auto Finish = [&](int Exit) {
    if (Options.Json) {
      Out << tools::UpdateReportJson(R.Report, R.UpdatePath(), R.Capsule.size()).dump() << "\n";
    }
    std::cout.flush();
    if (Exit != 0) {
      std::fprintf(stderr, "capsule-board: %s\n", R.Report.Reason.c_str());
    } else if (!R.MapError.empty()) {
      std::fprintf(stderr, "capsule-board: --map: %s\n", R.MapError.c_str());
      return 2;
    }
    return Exit;
  };
  if (R.UpdatePath()) {
    if ((!Options.HasCapsule && !Sign(R)) || !Scatter(R)) {
      return Finish(R.Exit);
    }
  } else {
    R.Log.NotRun("sign, scatter", "not a flash-update boot");
  }
  if (!Boot(R)) {
    return Finish(1);
  }
  if (!R.UpdatePath()) {
    R.Log.NotRun("services, handoff", "not a flash-update boot");
    R.Log.Out() << "boot complete\n";
    return Finish(0);
  }
  return Finish(Services(R) && Handoff(R) ? 0 : 1);
}

tools::CommandRegistrar Register([](CLI::App &App) {
  auto *Run = App.add_subcommand(
      "run",
      "pei-host's main job on the board: sign the built-in volume with a fresh key (or take --capsule and\n"
      "--key), scatter it, boot the board from its reset vector (the module in place from the ROM, then\n"
      "shadowed), call the four services in ring 0, and check the hand-off copy and the ROM read back.");
  static RunOptions Options;
  // Each of these shapes the update path only: given to a boot without one,
  // it is a usage error.
  std::vector<CLI::Option *> UpdateOnly;
  auto *Capsule = Run->add_option("--capsule", Options.CapsulePath,
                                  "a signed capsule (a firmware volume and its signature trailer, at most 64 MiB); "
                                  "needs --key; - reads standard input")
                      ->type_name("FILE");
  UpdateOnly.push_back(Capsule);
  UpdateOnly.push_back(Run->add_option("--key", Options.KeyPaths,
                                       "an RSA-2048 public key (a PEM file or a pkcs11: URI) for the key provider: "
                                       "key 0, and a second key 1; - reads standard input")
                           ->type_name("FILE|URI"));
  UpdateOnly.push_back(
      Run->add_flag("--primary-only", Options.PrimaryOnly, "create the key-policy HOB with PrimaryKeyOnly 1"));
  UpdateOnly.push_back(Run->add_flag("--no-policy-hob", Options.NoPolicyHob, "create no key-policy HOB"));
  UpdateOnly.push_back(Run->add_option("--seed", Options.Seed, "seeds the places of the capsule's pages")
                           ->type_name("N")
                           ->default_val(Options.Seed));
  Run->add_option("--boot-mode", Options.BootMode,
                  "the boot mode, as a number: 0 full configuration, 0x11 S3 resume, 0x12 flash update")
      ->type_name("N")
      ->default_str("0x12");
  Run->add_flag("--json", Options.Json, "print one JSON object (each step's status and microseconds, the HOB)");
  tools::AddPlatformOption(*Run, &Options.Kind);
  Run->add_option("--inject-fault", Options.Fault,
                  "locate-capsule-ppi: the board's LocatePpi of CapsulePpi fails while the module shadows itself, "
                  "which the module reports as an assertion and a breakpoint trap")
      ->type_name("NAME")
      ->check(CLI::IsMember({"locate-capsule-ppi"}).description(""));
  UpdateOnly.push_back(tools::AddMapOption(Run, &Options.MapPath, " (the board logs no copies: none is drawn)"));
  tools::AddMachineOptions(Run, &Options.Machine);
  Run->callback([=] {
    if (Options.BootMode != BOOT_ON_FLASH_UPDATE) {
      tools::RefuseGivenOptions(UpdateOnly, tools::kRefusedOffFlashUpdate);
    }
    tools::RefusePrimaryOnlyWithoutHob(Options.PrimaryOnly, Options.NoPolicyHob);
    Options.HasCapsule = Capsule->count() > 0;
    std::vector<std::string> Inputs = Options.KeyPaths;
    Inputs.push_back(Options.CapsulePath);
    tools::CheckOneStandardInput(Inputs);
    throw CLI::RuntimeError(RunMain(Options));
  });
});

}  // namespace
