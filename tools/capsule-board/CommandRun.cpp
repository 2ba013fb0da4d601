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
#include "host/CapsuleScatter.h"
#include "host/CapsuleSigning.h"
#include "host/CapsuleUpdate.h"
#include "tools/capsule-board/BoardCommon.h"
#include "tools/common/CommandRegistry.h"
#include "tools/common/InputLimits.h"
#include "tools/common/KeySetup.h"
#include "tools/common/ReplayOptions.h"
#include "tools/common/UpdateReportJson.h"

namespace {

using host::UpdateStep;
using nlohmann::json;
namespace fs = std::filesystem;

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
  bool Json = false;
  std::string Fault;
  std::string MapPath;  // --map: the gather drawn as SVG, without copies
  tools::MachineOptions Machine;
};

// The services' outcomes from the board's report and its timing line.
void ReadServices(const tools::BoardOutcome &Outcome, host::UpdateReport *Report) {
  tools::ReplayOutcome Read;
  tools::ReadBoardReport(*Outcome.Report, &Read);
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

int RunMain(const RunOptions &Options) {
  auto Refuse = [](const std::string &Reason) {
    std::fprintf(stderr, "capsule-board: %s\n", Reason.c_str());
    return 2;
  };
  if (Options.HasCapsule && Options.KeyPaths.empty()) {
    return Refuse("--capsule needs at least one --key PUB.pem to check the capsule against");
  }
  std::string Error = tools::MachineRefusal(Options.Machine);
  if (!Error.empty()) {
    return Refuse(Error);
  }
  std::vector<std::vector<uint8_t>> Keys;
  std::vector<uint8_t> Capsule, Rom;
  if (!tools::ReadKeyModuli(Options.KeyPaths, &Keys, &Error) ||
      (Options.HasCapsule && !tools::ReadInput(Options.CapsulePath, tools::kMainJobCapsuleLimit, &Capsule, &Error)) ||
      !tools::ReadInput(tools::BoardRomPath(Options.Machine), tools::kRomLimit, &Rom, &Error)) {
    return Refuse(Error);
  }
  // The report goes to standard output, unless the picture streams there.
  std::ostream &Out = Options.MapPath == "-" ? std::cerr : std::cout;
  std::ostringstream Quiet;
  host::StepLog Log(Options.Json ? static_cast<std::ostream &>(Quiet) : Out);
  const bool RunUpdate = Options.BootMode == BOOT_ON_FLASH_UPDATE;
  host::UpdateReport Report;
  std::string MapError;
  auto Finish = [&](int Exit) {
    if (Options.Json) {
      Out << tools::UpdateReportJson(Report, RunUpdate, Capsule.size()).dump() << "\n";
    }
    std::cout.flush();
    if (Exit != 0) {
      std::fprintf(stderr, "capsule-board: %s\n", Report.Reason.c_str());
    } else if (!MapError.empty()) {
      std::fprintf(stderr, "capsule-board: --map: %s\n", MapError.c_str());
      return 2;
    }
    return Exit;
  };

  tools::BoardInputs Inputs;
  Inputs.BootMode = Options.BootMode;
  Inputs.Fault = Options.Fault;
  tools::BoardMemoryImage Memory;
  // A capsule given is not signed here: the run then has no sign step.
  if (RunUpdate && !Options.HasCapsule) {
    Log.Begin("sign");
    host::TimeStep(&Report, UpdateStep::Sign, [&] {
      const std::unique_ptr<host::SigningKey> Signer = host::SigningKey::Generate();
      if (Signer == nullptr) {
        return EFI_DEVICE_ERROR;
      }
      Capsule = host::SignCapsule(host::DefaultCapsule(), *Signer);
      Log.Line() << "the built-in volume signed with a fresh RSA-2048 key (e = 65537); SHA-256, PKCS#1 v1.5\n";
      Log.Line() << "capsule: " << Capsule.size() << " bytes, the volume and its " << host::kSignatureTrailerBytes
                 << "-byte signature trailer\n";
      if (Keys.empty()) {
        Keys.push_back(Signer->ModulusLittleEndian());
      }
      return EFI_SUCCESS;
    });
    Log.Line() << host::StepLine("sign", Report[UpdateStep::Sign]) << "\n";
    if (Report[UpdateStep::Sign].Status != EFI_SUCCESS) {
      Report.Fail(UpdateStep::Sign, "OpenSSL cannot make an RSA-2048 key");
      return Finish(1);
    }
  }
  if (RunUpdate) {
    Log.Begin("scatter");
    host::ScatterPlan Plan;
    const EFI_STATUS Laid = host::TimeStep(&Report, UpdateStep::Scatter, [&] {
      std::mt19937 Random(Options.Seed);
      return host::PlanScatter(Capsule.size(), kRegionBase, kRegionSize, host::ScatterShape::Pages, Random, &Plan,
                               &Error)
                 ? EFI_SUCCESS
                 : EFI_BAD_BUFFER_SIZE;
    });
    if (Laid != EFI_SUCCESS) {
      Log.Line() << host::StepLine("scatter", Report[UpdateStep::Scatter]) << "\n";
      Report.Fail(UpdateStep::Scatter, "cannot lay out the capsule: " + Error);
      return Finish(2);
    }
    bool Placed = Memory.Create(Options.Machine.MemoryMiB, &Error);
    for (const host::ScatterBlock &Block : Plan.Blocks) {
      Placed = Placed && Memory.Write(Block.Address, Capsule.data() + Block.Offset, Block.Length, &Error);
    }
    for (size_t I = 0; I < Plan.Arrays.size(); I++) {
      const std::vector<uint8_t> Array = host::DescriptorArrayBytes(Plan, I);
      Placed = Placed && Memory.Write(Plan.Arrays[I], Array.data(), Array.size(), &Error);
    }
    if (!Placed) {
      Report.Fail(UpdateStep::Scatter, "cannot place the capsule in the board's memory: " + Error);
      return Finish(1);
    }
    Inputs.Memory = &Memory;
    Log.Line() << "capsule: " << (Options.HasCapsule ? tools::InputName(Options.CapsulePath) + ", " : "")
               << Capsule.size() << " bytes in " << Plan.Blocks.size() << " data pages and " << Plan.Arrays.size()
               << " descriptor pages in the board's memory over " << host::HexAddress(kRegionBase) << "-"
               << host::HexAddress(static_cast<uint64_t>(kRegionBase) + kRegionSize - 1) << ", list at "
               << host::HexAddress(Plan.ListAddress()) << "\n";
    Log.Line() << "\"CapsuleUpdateData\": " << host::HexAddress(Plan.ListAddress()) << "\n";
    Log.Line() << host::StepLine("scatter", Report[UpdateStep::Scatter]) << "\n";
    Inputs.Variable = Plan.ListAddress();
    Inputs.HasRange = true;
    Inputs.RangeBase = kRegionBase;
    Inputs.RangeSize = kRegionSize;
    Inputs.Keys = Keys;
    if (!Options.NoPolicyHob) {
      Inputs.PrimaryKeyOnly = Options.PrimaryOnly ? 1 : 0;
    }
  } else {
    Log.NotRun("sign, scatter", "not a flash-update boot");
  }
  Log.Begin("boot",
            "the board in QEMU (" + Options.Machine.Cpu + ", " + std::to_string(Options.Machine.MemoryMiB) + " MiB)");
  if (RunUpdate) {
    for (size_t I = 0; I < Keys.size(); I++) {
      Log.Line() << "key " << I << ": "
                 << (Options.KeyPaths.empty() ? std::string("the signer's public modulus")
                                              : tools::InputName(Options.KeyPaths[I]))
                 << "\n";
    }
    Log.Line() << "key-policy HOB: "
               << (Options.NoPolicyHob   ? "none"
                   : Options.PrimaryOnly ? "PrimaryKeyOnly 1"
                                         : "PrimaryKeyOnly 0")
               << "\n";
  }
  std::vector<uint8_t> RomRead, Copy;
  tools::BoardOutcome Outcome;
  bool Ran = false;
  host::TimeStep(&Report, UpdateStep::Boot, [&] {
    Ran = tools::RunBoard(
        Options.Machine, Inputs,
        [&](const json &Board) {
          std::vector<tools::MemoryDump> List = {{BOARD_ROM_BASE, BOARD_ROM_SIZE, "", &RomRead}};
          if (Board["hob"].is_object()) {
            List.push_back({Board["hob"]["base"].get<uint64_t>(), Board["hob"]["length"].get<uint64_t>(), "", &Copy});
          }
          return List;
        },
        &Outcome, &Error);
    return Ran ? tools::BootStatus(Outcome) : EFI_LOAD_ERROR;
  });
  for (const std::string &Line : tools::BoardLogLines(Outcome)) {
    Log.Line() << Line << "\n";
  }
  Log.Line() << host::StepLine("boot", Report[UpdateStep::Boot]) << "\n";
  if (!Ran || Outcome.ExitValue == BOARD_EXIT_EXCEPTION || Report[UpdateStep::Boot].Status != EFI_SUCCESS ||
      !Outcome.Report) {
    Report.Fail(UpdateStep::Boot,
                !Ran ? Error
                : Outcome.ExitValue == BOARD_EXIT_EXCEPTION
                    ? "the board caught a processor exception: " + Outcome.Exception
                    : "the board did not boot the module (" + host::StatusName(Report[UpdateStep::Boot].Status) + ")");
    return Finish(1);
  }

  if (Rom != RomRead) {
    Report.Fail(UpdateStep::Boot, "the ROM read back after the run is not the ROM image");
    return Finish(1);
  }
  Log.Line() << "the ROM read back after the run equals the ROM image (" << Rom.size() << " bytes)\n";
  if (!RunUpdate) {
    Log.NotRun("services, handoff", "not a flash-update boot");
    Log.Out() << "boot complete\n";
    return Finish(0);
  }

  ReadServices(Outcome, &Report);
  bool Drawn = false;
  if (!Options.MapPath.empty()) {
    tools::ReplayOutcome Board;
    tools::ReadBoardReport(*Outcome.Report, &Board);
    Drawn = tools::DrawBoardMap(Options.MapPath, Memory, kRegionBase, kRegionSize, Inputs.Variable, Board, &MapError);
  }
  Log.Begin("services", "through CapsulePpi as the board published it, in ring 0");
  for (UpdateStep Step : {UpdateStep::CheckCapsuleUpdate, UpdateStep::CapsuleCoalesce, UpdateStep::CapsuleAuthenticate,
                          UpdateStep::CapsuleCreateState}) {
    if (!Report[Step].Ran) {
      Log.Line() << host::UpdateStepName(Step) << ": not called\n";
      continue;
    }
    Log.Line() << host::StepLine(host::UpdateStepName(Step), Report[Step]) << "\n";
    if (Report[Step].Status != EFI_SUCCESS) {
      Report.Fail(Step, std::string(host::UpdateStepName(Step)) + " returned " + host::StatusName(Report[Step].Status));
      return Finish(1);
    }
  }

  Log.Begin("handoff");
  std::string Why;
  host::TimeStep(&Report, UpdateStep::HandOff, [&] {
    if (!Report.HasHob) {
      Why = "CapsuleCreateState added no capsule-volume HOB";
      return EFI_NOT_FOUND;
    }
    if (Report.HobLength != Capsule.size() || Copy != Capsule) {
      Why = "the pages the capsule-volume HOB names do not hold the signed capsule byte for byte";
      return EFI_VOLUME_CORRUPTED;
    }
    return EFI_SUCCESS;
  });
  if (Report.HasHob) {
    Log.Line() << "capsule-volume HOB: BaseAddress " << host::HexAddress(Report.HobBase) << ", Length "
               << Report.HobLength << "\n";
  }
  if (Report[UpdateStep::HandOff].Status == EFI_SUCCESS) {
    Log.Line() << "its pages hold the signed capsule byte for byte, and its Length is exact\n";
  }
  Log.Line() << host::StepLine("handoff", Report[UpdateStep::HandOff]) << "\n";
  if (Report[UpdateStep::HandOff].Status != EFI_SUCCESS) {
    Report.Fail(UpdateStep::HandOff, Why);
    return Finish(1);
  }
  Log.Out() << "update path complete: the capsule was gathered, authenticated and handed off on the board\n";
  if (Drawn) {
    Log.Out() << "gather map: " << (Options.MapPath == "-" ? std::string("standard output") : Options.MapPath) << "\n";
  }
  return Finish(0);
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
