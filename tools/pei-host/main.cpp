// pei-host: boots the emulated PEI platform with the capsule module's real
// IA32 image in flash and drives it. With no subcommand it runs the main job,
// the update path of a flash-update boot, step by step (host::StepLog
// numbers the steps that run):
//   sign: the built-in volume signed with a fresh RSA-2048 key (no such step
//      when --capsule gives a signed capsule);
//   boot: the keys installed in the key provider and the key-policy HOB
//      created, the module entered in place from flash, shadowed into memory
//      once the file loader is installed, CapsulePpi re-published from the copy;
//   scatter: the capsule laid out through memory as an operating system
//      leaves it, "CapsuleUpdateData" pointing at its descriptor list;
//   services: the published CapsulePpi's CheckCapsuleUpdate, CapsuleCoalesce,
//      CapsuleAuthenticate and CapsuleCreateState;
//   handoff: the capsule-volume HOB's pages checked against the capsule.
// On other boot modes (and with --no-capsule) only the boot runs. Further
// subcommands live in Command*.cpp files.
#include <nlohmann/json.hpp>

#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>

#include "host/firmware/FirmwareVolume.h"
#include "host/platform/Boot.h"
#include "host/platform/EmulatedKeyProviderPpi.h"
#include "host/platform/ModuleImage.h"
#include "host/scenario/CapsuleSigning.h"
#include "host/scenario/CapsuleUpdate.h"
#include "tools/common/CommandRegistry.h"
#include "tools/common/GatherCapture.h"
#include "tools/common/InputLimits.h"
#include "tools/common/KeySetup.h"
#include "tools/common/PlatformOption.h"
#include "tools/common/ReplayOptions.h"
#include "tools/common/UpdateReportJson.h"

namespace {

using host::UpdateStep;

// The tool's own version, changed by hand with its interface; it names no
// build, so that two builds of one source print the same.
constexpr const char *kVersion = "pei-host 0.1.0";

struct MainJobOptions {
  host::BootOptions Boot;
  bool HasCapsule = false;  // false: the built-in volume, signed afresh
  std::string CapsulePath;
  bool HasFfs = false;  // false: the built firmware file
  bool NoCapsule = false;
  std::vector<std::string> KeyPaths;
  bool PrimaryOnly = false;
  bool NoPolicyHob = false;
  uint32_t Seed = 1;
  bool Json = false;
  bool MapGiven = false;
  std::string MapPath;  // --map: the gather drawn as SVG
};

// Each line of Text, indented under the current step.
void LogIndented(host::StepLog &Log, const std::string &Text) {
  std::istringstream Lines(Text);
  for (std::string Line; std::getline(Lines, Line);) {
    Log.Line() << Line << "\n";
  }
}

int Refuse(const std::string &Reason) {
  std::fprintf(stderr, "pei-host: %s\n", Reason.c_str());
  return 2;
}

// The sign step: the built-in volume signed with a fresh key into *Capsule;
// the signer's modulus becomes key 0 when no key was given. Logs what it made.
EFI_STATUS SignBuiltInVolume(std::vector<std::vector<uint8_t>> *Keys, std::vector<uint8_t> *Capsule,
                             host::StepLog &Log) {
  const std::vector<uint8_t> Volume = host::DefaultCapsule();
  const std::unique_ptr<host::SigningKey> Signer = host::SigningKey::Generate();
  if (Signer == nullptr) {
    Log.Line() << "OpenSSL cannot make an RSA-2048 key\n";
    return EFI_DEVICE_ERROR;
  }
  *Capsule = host::SignCapsule(Volume, *Signer);
  Log.Line() << "volume: the built-in one, " << Volume.size() << " bytes\n";
  Log.Line() << "signer: a fresh RSA-2048 key (e = 65537); SHA-256, PKCS#1 v1.5\n";
  Log.Line() << "capsule: " << Capsule->size() << " bytes, the volume and its " << host::kSignatureTrailerBytes
             << "-byte signature trailer\n";
  if (Keys->empty()) {
    Keys->push_back(Signer->ModulusLittleEndian());
  }
  return EFI_SUCCESS;
}

// The platform's part of the boot step, before the module is entered: the
// keys served by Provider and the key-policy HOB. Logs what it installed.
EFI_STATUS InstallKeys(host::Platform &Platform, host::EmulatedKeyProviderPpi &Provider, const MainJobOptions &Options,
                       const std::vector<std::vector<uint8_t>> &Keys, host::StepLog &Log) {
  tools::ServeKeys(Provider, Keys);
  for (size_t I = 0; I < Keys.size(); I++) {
    Log.Line() << "key " << I << ": "
               << (Options.KeyPaths.empty() ? std::string("the signer's public modulus")
                                            : tools::InputName(Options.KeyPaths[I]))
               << "\n";
  }
  if (Options.NoPolicyHob) {
    Log.Line() << "key-policy HOB: none\n";
    return EFI_SUCCESS;
  }
  if (!tools::AddKeyPolicyHob(Platform, Options.PrimaryOnly)) {
    Log.Line() << "the HOB list has no room for the key-policy HOB\n";
    return EFI_OUT_OF_RESOURCES;
  }
  Log.Line() << "key-policy HOB: PrimaryKeyOnly " << (Options.PrimaryOnly ? 1 : 0) << "\n";
  return EFI_SUCCESS;
}

int RunMainJob(const MainJobOptions &Options) {
  if (Options.HasCapsule && Options.KeyPaths.empty()) {
    return Refuse("--capsule needs at least one --key PUB.pem to check the capsule against");
  }
  if (Options.MapGiven &&
      (Options.MapPath.empty() || Options.Boot.BootMode != BOOT_ON_FLASH_UPDATE || Options.NoCapsule)) {
    return Refuse(Options.MapPath.empty() ? "--map: an empty path names no file"
                                          : "--map draws CapsuleCoalesce, which only a flash-update boot without "
                                            "--no-capsule calls");
  }
  std::vector<std::vector<uint8_t>> Keys;
  std::string Error;
  host::BootOptions Boot = Options.Boot;
  if (!Options.HasFfs) {
    Boot.FfsPath = host::DefaultFfsPath();
  }
  host::CapsuleUpdateOptions Update;
  if (!tools::ReadKeyModuli(Options.KeyPaths, &Keys, &Error) ||
      (Options.HasCapsule &&
       !tools::ReadInput(Options.CapsulePath, tools::kMainJobCapsuleLimit, &Update.Capsule, &Error)) ||
      !tools::ReadInput(Boot.FfsPath, tools::kFirmwareFileLimit, &Boot.FfsFile, &Error)) {
    return Refuse(Error);
  }
  if (Boot.FfsPath == "-") {
    Boot.FfsPath = "standard input";
  }
  if (!host::CheckWholeFfsFile(Boot.FfsFile, &Error)) {
    return Refuse("firmware file " + (Boot.FfsPath == "standard input" ? Boot.FfsPath : "'" + Boot.FfsPath + "'") +
                  " " + Error);
  }
  if (Options.HasCapsule) {
    Update.CapsuleName = tools::InputName(Options.CapsulePath);
  }

  // The report goes to standard output, unless the picture streams there.
  std::ostream &Out = Options.MapPath == "-" ? std::cerr : std::cout;
  std::ostringstream Quiet;
  host::StepLog Log(Options.Json ? static_cast<std::ostream &>(Quiet) : Out);
  const bool RunUpdate = Options.Boot.BootMode == BOOT_ON_FLASH_UPDATE && !Options.NoCapsule;
  const char *Why = Options.NoCapsule ? "--no-capsule" : "not a flash-update boot";
  host::Platform Platform;
  std::unique_ptr<host::EmulatedKeyProviderPpi> Provider;
  host::UpdateReport Report;
  Update.Seed = Options.Seed;
  tools::GatherMapFile Map(Options.MapPath);
  Update.BeforeCoalesce = [&](uint32_t List) { Map.Before(Platform, Update.RangeBase, Update.RangeSize, true, List); };
  Update.AfterCoalesce = [&](EFI_STATUS Status, uint64_t Base, uint64_t Size) { Map.After(Status, Base, Size); };
  auto Finish = [&](int Exit) {
    if (Options.Json) {
      Out << tools::UpdateReportJson(Report, RunUpdate, Update.Capsule.size()).dump() << "\n";
    }
    std::cout.flush();
    if (Exit != 0) {
      std::fprintf(stderr, "pei-host: %s\n", Report.Reason.c_str());
    } else if (!Map.Written()) {
      std::fprintf(stderr, "pei-host: --map: %s\n", Map.Error().c_str());
      return 2;
    }
    return Exit;
  };

  // A capsule given is not signed here: the run then has no sign step.
  if (RunUpdate && !Options.HasCapsule) {
    Log.Begin("sign");
    host::TimeStep(&Report, UpdateStep::Sign, [&] { return SignBuiltInVolume(&Keys, &Update.Capsule, Log); });
    Log.Line() << host::StepLine("sign", Report[UpdateStep::Sign]) << "\n";
    if (Report[UpdateStep::Sign].Status != EFI_SUCCESS) {
      Report.Fail(UpdateStep::Sign, "signing failed with " + host::StatusName(Report[UpdateStep::Sign].Status));
      return Finish(1);
    }
  } else if (!RunUpdate) {
    Log.NotRun("sign", Why);
  }

  Log.Begin("boot");
  host::BootResult Result;
  std::ostringstream BootLog;
  bool Booted = false;
  host::TimeStep(&Report, UpdateStep::Boot, [&] {
    if (RunUpdate) {
      Provider = std::make_unique<host::EmulatedKeyProviderPpi>(Platform);
      const EFI_STATUS Installed = InstallKeys(Platform, *Provider, Options, Keys, Log);
      if (Installed != EFI_SUCCESS) {
        Error = "the key-policy HOB cannot be created";
        return Installed;
      }
    }
    Booted = host::BootModule(Platform, Boot, &Result, BootLog, &Error);
    if (Booted) {
      return EFI_SUCCESS;
    }
    // The entry point's own failure when it had one; otherwise the module
    // could not be placed, published or shadowed.
    return Result.Flash != nullptr && EFI_ERROR(Result.EntryStatus) ? Result.EntryStatus : EFI_LOAD_ERROR;
  });
  LogIndented(Log, BootLog.str());
  Log.Line() << host::StepLine("boot", Report[UpdateStep::Boot]) << "\n";
  if (!Booted) {
    Report.Fail(UpdateStep::Boot, "boot failed: " + Error);
    return Finish(1);
  }

  Update.Variables = Result.Variables.get();
  if (!RunUpdate) {
    Log.NotRun("scatter, services, handoff", Why);
  } else if (!host::RunCapsuleUpdate(Platform, Update, Log, &Report)) {
    return Finish(Report.BadInput ? 2 : 1);
  } else {
    Log.Out() << "update path complete: the capsule was gathered, authenticated and handed off\n";
  }
  if (!Map.DrawnTo().empty()) {
    Log.Out() << "gather map: " << Map.DrawnTo() << "\n";
  }
  Log.Out() << "boot complete\n";
  return Finish(0);
}

}  // namespace

int main(int argc, char **argv) {
  CLI::App App{
      "pei-host: boots the emulated PEI platform with the capsule module's IA32 image in flash.\n"
      "Without a subcommand it runs the main job, the update path of a flash-update boot, step by step:\n"
      "sign: signs the built-in firmware volume with a fresh RSA-2048 key (SHA-256, PKCS#1 v1.5), whose\n"
      "   public modulus becomes key 0 (with --capsule there is no such step);\n"
      "boot: installs the keys (the signer's, or --key) and the key-policy HOB, enters the module in\n"
      "   place from flash, installs the file loader, and checks that the module shadows itself into\n"
      "   memory and re-publishes CapsulePpi from the copy;\n"
      "scatter: lays the capsule out through memory as an operating system leaves it and points\n"
      "   \"CapsuleUpdateData\" at its descriptor list;\n"
      "services: through the published CapsulePpi, CheckCapsuleUpdate, CapsuleCoalesce,\n"
      "   CapsuleAuthenticate and CapsuleCreateState;\n"
      "handoff: checks that the capsule-volume HOB's pages hold the capsule byte for byte and that\n"
      "   its Length is exact.\n"
      "On other boot modes (S3 resume: the module must stay in flash) only the boot runs. Each step\n"
      "that runs is numbered and prints its status and time. Exits 0 when every step did what it\n"
      "should, 1 when a service answers otherwise, the module faults, the boot fails or a check fails\n"
      "(naming the step and the status or the fault), 2 for unusable input, each with a one-line reason."};
  MainJobOptions Options;
  Options.Boot.BootMode = BOOT_ON_FLASH_UPDATE;
  App.set_version_flag("--version", kVersion, "Print the version and exit");
  bool NoFileLoader = false;
  std::vector<CLI::Option *> MainJobOnly;
  auto *Ffs = App.add_option("--ffs", Options.Boot.FfsPath,
                             "the module's firmware file (default: the built CapsulePei.ffs); - reads standard input")
                  ->type_name("FILE");
  MainJobOnly.push_back(Ffs);
  MainJobOnly.push_back(App.add_option("--boot-mode", Options.Boot.BootMode,
                                       "the boot mode, as a number: 0 full configuration, 0x11 S3 resume, 0x12 "
                                       "flash update")
                            ->type_name("N")
                            ->default_str("0x12"));
  MainJobOnly.push_back(tools::AddPlatformOption(App, &Options.Boot.Kind));
  MainJobOnly.push_back(App.add_flag("--no-file-loader", NoFileLoader,
                                     "stop the boot after the entry point, without installing the file loader"));
  // Each of these shapes the update path only: given to a run without one
  // (--no-capsule, another boot mode), it is a usage error.
  std::vector<CLI::Option *> UpdateOnly;
  auto *Capsule = App.add_option("--capsule", Options.CapsulePath,
                                 "a signed capsule (a firmware volume and its signature trailer, at most 64 MiB) to "
                                 "gather instead of the built-in one; needs --key; - reads standard input")
                      ->type_name("FILE");
  UpdateOnly.push_back(Capsule);
  auto *NoCapsule = App.add_flag("--no-capsule", Options.NoCapsule, "on a flash-update boot, stop after the boot");
  UpdateOnly.push_back(App.add_option("--key", Options.KeyPaths,
                                      "an RSA-2048 public key (a PEM file or a pkcs11: URI) for the key provider: "
                                      "key 0, and a second key 1 (they replace the fresh signer's key)")
                           ->type_name("FILE|URI"));
  UpdateOnly.push_back(
      App.add_flag("--primary-only", Options.PrimaryOnly, "create the key-policy HOB with PrimaryKeyOnly 1"));
  UpdateOnly.push_back(App.add_flag("--no-policy-hob", Options.NoPolicyHob, "create no key-policy HOB"));
  UpdateOnly.push_back(App.add_option("--seed", Options.Seed, "seeds the places of the capsule's pages")
                           ->type_name("N")
                           ->default_str("1"));
  MainJobOnly.push_back(App.add_flag("--json", Options.Json,
                                     "print one JSON object (each step's status and microseconds, the HOB) instead "
                                     "of the log"));
  MainJobOnly.push_back(NoCapsule);
  MainJobOnly.insert(MainJobOnly.end(), UpdateOnly.begin(), UpdateOnly.end());
  auto *Map = tools::AddMapOption(&App, &Options.MapPath);
  UpdateOnly.push_back(Map);
  MainJobOnly.push_back(Map);
  App.require_subcommand(0, 1);
  // Runs before a subcommand's callback: options of the main job that a
  // subcommand would ignore, and options of the update path that a boot
  // without one would ignore, are refused.
  App.parse_complete_callback([&] {
    if (!App.get_subcommands().empty()) {
      for (CLI::Option *Each : MainJobOnly) {
        if (Each->count() > 0) {
          throw CLI::ValidationError(Each->get_name(), "is the main job's; " + App.get_subcommands()[0]->get_name() +
                                                           " does not take it before its name");
        }
      }
      return;
    }
    Options.Boot.InstallFileLoader = !NoFileLoader;
    Options.HasCapsule = Capsule->count() > 0;
    Options.HasFfs = Ffs->count() > 0;
    if (Options.Boot.BootMode != BOOT_ON_FLASH_UPDATE || Options.NoCapsule) {
      tools::RefuseGivenOptions(UpdateOnly, Options.NoCapsule
                                                ? "is refused with --no-capsule, which stops before the update path"
                                                : tools::kRefusedOffFlashUpdate);
    }
    tools::RefusePrimaryOnlyWithoutHob(Options.PrimaryOnly, Options.NoPolicyHob);
    std::vector<std::string> Inputs = Options.KeyPaths;
    Inputs.push_back(Options.CapsulePath);
    Inputs.push_back(Options.Boot.FfsPath);
    tools::CheckOneStandardInput(Inputs);
  });
  App.callback([&] {
    Options.MapGiven = Map->count() > 0;
    if (App.get_subcommands().empty()) {
      throw CLI::RuntimeError(RunMainJob(Options));
    }
  });
  return tools::RunTool(App, argc, argv);
}
