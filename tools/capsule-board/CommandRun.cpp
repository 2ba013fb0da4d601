// capsule-board run [--capsule CAPSULE --key PUB.pem ...] [--primary-only | --no-policy-hob] [--seed N]
//                   [--boot-mode N] [--cpu MODEL] [--memory MiB] [--json]:
// pei-host's main job on the board:
//   1. sign: the built-in volume signed with a fresh RSA-2048 key (or --capsule and --key);
//   2. scatter: the capsule's pages and descriptor arrays planned in random places of
//      [16 MiB, 80 MiB), as pei-host plans them, and written into the image of guest RAM;
//   3. boot: the board from its reset vector: the module in place from the ROM, shadowed
//      into RAM, and through the published CapsulePpi CheckCapsuleUpdate, CapsuleCoalesce
//      over [16 MiB, 80 MiB), CapsuleAuthenticate and CapsuleCreateState;
//   4. handoff: the pages the capsule-volume HOB names read back and compared with the
//      signed capsule, and the ROM read back and compared with the ROM image.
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
  tools::MachineOptions Machine;
};

// The services' outcomes from the board's report and its timing line.
void ReadServices(const tools::BoardOutcome &Outcome, host::UpdateReport *Report) {
  const std::pair<const char *, UpdateStep> Fields[] = {{"check", UpdateStep::CheckCapsuleUpdate},
                                                        {"coalesce", UpdateStep::CapsuleCoalesce},
                                                        {"authenticate", UpdateStep::CapsuleAuthenticate},
                                                        {"create_state", UpdateStep::CapsuleCreateState}};
  for (const auto &[Key, Step] : Fields) {
    EFI_STATUS Status;
    if (Outcome.Report->contains(Key) && tools::ReportStatus((*Outcome.Report)[Key], &Status)) {
      (*Report)[Step].Ran = true;
      (*Report)[Step].Status = Status;
    }
  }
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
  const json &Hob = (*Outcome.Report)["hob"];
  if (Hob.is_object()) {
    Report->HasHob = true;
    Report->HobBase = Hob["base"].get<uint64_t>();
    Report->HobLength = Hob["length"].get<uint64_t>();
  }
}

// One run's state, carried from step to step. Each step returns true to go
// on; false once it has failed (Report.Fail; Exit 2 for unusable input).
struct Run {
  const RunOptions &Options;
  std::ostream &Log;
  host::UpdateReport Report{};
  std::vector<std::vector<uint8_t>> Keys{};
  std::vector<uint8_t> Capsule{}, Rom{}, RomRead{}, Copy{};
  tools::BoardInputs Inputs{};
  tools::BoardMemoryImage Memory{};
  tools::BoardOutcome Outcome{};
  std::string Error{};
  int Exit = 1;
  bool UpdatePath() const { return Options.BootMode == BOOT_ON_FLASH_UPDATE; }
};

// 1. The capsule: the built-in volume signed with a fresh key, or --capsule.
bool Sign(Run &R) {
  R.Log << "1. sign\n";
  host::TimeStep(&R.Report, UpdateStep::Sign, [&] {
    if (!R.Options.HasCapsule) {
      const std::unique_ptr<host::SigningKey> Signer = host::SigningKey::Generate();
      if (Signer == nullptr) {
        return EFI_DEVICE_ERROR;
      }
      R.Capsule = host::SignCapsule(host::DefaultCapsule(), *Signer);
      R.Log << "   the built-in volume signed with a fresh RSA-2048 key (e = 65537); SHA-256, PKCS#1 v1.5\n";
      if (R.Keys.empty()) {
        R.Keys.push_back(Signer->ModulusLittleEndian());
      }
    }
    return EFI_SUCCESS;
  });
  R.Log << "   capsule: " << R.Capsule.size() << " bytes; " << R.Keys.size() << " key(s); key-policy HOB: "
        << (R.Options.NoPolicyHob   ? "none"
            : R.Options.PrimaryOnly ? "PrimaryKeyOnly 1"
                                    : "PrimaryKeyOnly 0")
        << "\n";
  R.Log << "   " << host::StepLine("sign", R.Report[UpdateStep::Sign]) << "\n";
  if (R.Report[UpdateStep::Sign].Status != EFI_SUCCESS) {
    R.Report.Fail(UpdateStep::Sign, "OpenSSL cannot make an RSA-2048 key");
    return false;
  }
  return true;
}

// 2. The capsule's pages and descriptor arrays planned as pei-host plans
// them and written into the image of guest RAM, with the variable, the range
// and the keys.
bool Scatter(Run &R) {
  R.Log << "2. scatter\n";
  host::ScatterPlan Plan;
  const EFI_STATUS Laid = host::TimeStep(&R.Report, UpdateStep::Scatter, [&] {
    std::mt19937 Random(R.Options.Seed);
    return host::PlanScatter(R.Capsule.size(), kRegionBase, kRegionSize, host::ScatterShape::Pages, Random, &Plan,
                             &R.Error)
               ? EFI_SUCCESS
               : EFI_BAD_BUFFER_SIZE;
  });
  R.Log << "   " << host::StepLine("scatter", R.Report[UpdateStep::Scatter]) << "\n";
  if (Laid != EFI_SUCCESS) {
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
  R.Log << "   " << Plan.Blocks.size() << " data pages and " << Plan.Arrays.size()
        << " descriptor pages in the board's memory; \"CapsuleUpdateData\" " << Plan.ListAddress() << "\n";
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

// 3. The board booted; the ROM (and, once there is a capsule-volume HOB,
// its pages) read back while the board holds after its report.
bool Boot(Run &R) {
  R.Log << "3. boot: the board in QEMU (" << R.Options.Machine.Cpu << ", " << R.Options.Machine.MemoryMiB << " MiB)\n";
  bool Ran = false;
  host::TimeStep(&R.Report, UpdateStep::Boot, [&] {
    Ran = tools::RunBoard(
        R.Options.Machine, R.Inputs,
        [&](const json &Board) {
          std::vector<tools::MemoryDump> List = {{BOARD_ROM_BASE, BOARD_ROM_SIZE, "", &R.RomRead}};
          if (Board["hob"].is_object()) {
            List.push_back({Board["hob"]["base"].get<uint64_t>(), Board["hob"]["length"].get<uint64_t>(), "", &R.Copy});
          }
          return List;
        },
        &R.Outcome, &R.Error);
    return Ran ? tools::BootStatus(R.Outcome) : EFI_LOAD_ERROR;
  });
  for (const std::string &Line : R.Outcome.Log) {
    R.Log << "   " << Line << "\n";
  }
  R.Log << "   " << host::StepLine("boot", R.Report[UpdateStep::Boot]) << "\n";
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
  R.Log << "   the ROM read back after the run equals the ROM image (" << R.Rom.size() << " bytes)\n";
  return true;
}

// The services' statuses through the published CapsulePpi: each must succeed.
bool Services(Run &R) {
  ReadServices(R.Outcome, &R.Report);
  R.Log << "   services through the published CapsulePpi:\n";
  for (UpdateStep Step : {UpdateStep::CheckCapsuleUpdate, UpdateStep::CapsuleCoalesce, UpdateStep::CapsuleAuthenticate,
                          UpdateStep::CapsuleCreateState}) {
    if (!R.Report[Step].Ran) {
      R.Log << "   " << host::UpdateStepName(Step) << ": not called\n";
      continue;
    }
    R.Log << "   " << host::StepLine(host::UpdateStepName(Step), R.Report[Step]) << "\n";
    if (R.Report[Step].Status != EFI_SUCCESS) {
      R.Report.Fail(Step,
                    std::string(host::UpdateStepName(Step)) + " returned " + host::StatusName(R.Report[Step].Status));
      return false;
    }
  }
  return true;
}

// 4. The pages the capsule-volume HOB names, read back, equal the signed capsule.
bool Handoff(Run &R) {
  R.Log << "4. handoff\n";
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
  R.Log << "   capsule-volume HOB: BaseAddress " << R.Report.HobBase << ", Length " << R.Report.HobLength << "\n";
  R.Log << "   " << host::StepLine("handoff", R.Report[UpdateStep::HandOff]) << "\n";
  if (R.Report[UpdateStep::HandOff].Status != EFI_SUCCESS) {
    R.Report.Fail(UpdateStep::HandOff, Why);
    return false;
  }
  R.Log << "update path complete: the capsule was gathered, authenticated and handed off on the board\n";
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
  std::ostringstream Quiet;
  Run R{Options, Options.Json ? static_cast<std::ostream &>(Quiet) : std::cout};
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
      std::cout << tools::UpdateReportJson(R.Report, R.UpdatePath(), R.Capsule.size()).dump() << "\n";
    }
    std::cout.flush();
    if (Exit != 0) {
      std::fprintf(stderr, "capsule-board: %s\n", R.Report.Reason.c_str());
    }
    return Exit;
  };
  if (R.UpdatePath()) {
    if (!Sign(R) || !Scatter(R)) {
      return Finish(R.Exit);
    }
  } else {
    R.Log << "1. sign, 2. scatter: not run (not a flash-update boot)\n";
  }
  if (!Boot(R)) {
    return Finish(1);
  }
  if (!R.UpdatePath()) {
    R.Log << "4. handoff: not run (not a flash-update boot)\nboot complete\n";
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
                                  "needs --key; - reads standard input");
  UpdateOnly.push_back(Capsule);
  UpdateOnly.push_back(Run->add_option("--key", Options.KeyPaths,
                                       "an RSA-2048 public key (a PEM file or a pkcs11: URI) for the key provider: "
                                       "key 0, and a second key 1; - reads standard input"));
  auto *PrimaryOnly =
      Run->add_flag("--primary-only", Options.PrimaryOnly, "create the key-policy HOB with PrimaryKeyOnly 1");
  UpdateOnly.push_back(PrimaryOnly);
  UpdateOnly.push_back(
      Run->add_flag("--no-policy-hob", Options.NoPolicyHob, "create no key-policy HOB")->excludes(PrimaryOnly));
  UpdateOnly.push_back(
      Run->add_option("--seed", Options.Seed, "seeds the places of the capsule's pages")->default_val(Options.Seed));
  Run->add_option("--boot-mode", Options.BootMode,
                  "the boot mode, as a number: 0 full configuration, 0x11 S3 resume, 0x12 flash update")
      ->default_val(Options.BootMode);
  Run->add_flag("--json", Options.Json, "print one JSON object (each step's status and microseconds, the HOB)");
  tools::AddPlatformOption(*Run, &Options.Kind);
  Run->add_option("--inject-fault", Options.Fault,
                  "locate-capsule-ppi: the board's LocatePpi of CapsulePpi fails while the module shadows itself, "
                  "which the module reports as an assertion and a breakpoint trap")
      ->check(CLI::IsMember({"locate-capsule-ppi"}));
  tools::AddMachineOptions(Run, &Options.Machine);
  Run->callback([=] {
    if (Options.BootMode != BOOT_ON_FLASH_UPDATE) {
      tools::RefuseGivenOptions(UpdateOnly, tools::kIgnoredOffFlashUpdate);
    }
    Options.HasCapsule = Capsule->count() > 0;
    std::vector<std::string> Inputs = Options.KeyPaths;
    Inputs.push_back(Options.CapsulePath);
    tools::CheckOneStandardInput(Inputs);
    throw CLI::RuntimeError(RunMain(Options));
  });
});

}  // namespace
