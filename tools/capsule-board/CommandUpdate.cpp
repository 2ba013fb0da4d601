// capsule-board update FLASH CAPSULE [--platform framework|pi] [--power-cut-after N] [--tear] [--cpu MODEL]
// [--memory MiB] [--json]: the update cycle on the board's flash, in place:
// the board powered on from FLASH with CAPSULE offered by the operating
// system's side on its first boot only, then through its warm resets until
// it boots with nothing pending (eight boots at most). Every boot offers the
// interfaces FLASH's boot block records (capsule-board flash --platform);
// --platform names the one expected, and one the flash does not record is
// refused; each boot's dispatch of the PI adapter is checked against it.
// With --power-cut-after N the power is cut after N flash operations (with
// --tear the operation after them is left half done in FLASH), and the board
// is powered on again without the offer.
// Exit 0 updated, 1 rejected or interrupted (or a board that fails), 2 for
// unusable input, before QEMU starts and with FLASH untouched.
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <random>

#include "board/BoardMemoryMap.h"
#include "host/pflash/PflashModel.h"
#include "platform-core/flash/FlashMap.h"
#include "platform-core/flash/VolumeHeader.h"
#include "tools/capsule-board/BoardCommon.h"
#include "tools/capsule-board/CycleRun.h"
#include "tools/capsule-board/FlashFiles.h"
#include "tools/capsule-board/FlashReport.h"
#include "tools/common/CommandRegistry.h"
#include "tools/common/InputFile.h"
#include "tools/common/InputLimits.h"
#include "tools/common/PlatformOption.h"

namespace {

using json = nlohmann::ordered_json;

constexpr uint32_t kMaximumBoots = 8;
constexpr uint32_t kPowerOnSeconds = 600;  // a 960 KiB volume's cycle takes seconds under TCG; a hung board stops here

struct UpdateOptions {
  std::string FlashPath;
  std::string CapsulePath;
  uint32_t PowerCutAfter = 0;
  bool Tear = false;
  bool Json = false;
  bool OversizedVolume = false;  // test-only: let a volume over a slot reach the board
  host::PlatformKind Kind = host::PlatformKind::Framework;
  bool KindGiven = false;  // --platform given: FLASH must record that platform
  tools::MachineOptions Machine;
};

int Refuse(const std::string &Reason) {
  std::fprintf(stderr, "capsule-board update: %s\n", Reason.c_str());
  return 2;
}

const char *PlatformName(bool Pi) { return Pi ? "pi" : "framework"; }

// FLASH must be a flash this board made whose keys and store the board can
// start from, of the platform --platform names when given; a flash whose
// slots are both unbootable is the board's to report. *Pi: the platform its
// boot block records.
bool CheckFlash(const UpdateOptions &Options, std::vector<uint8_t> *Image, bool *Pi, std::string *Error) {
  const std::string &Path = Options.FlashPath;
  tools::FlashReport Report;
  if (!tools::ReadFlashFile(Path, Image, Error) || !tools::ReadFlashImage(*Image, &Report, Error)) {
    return false;
  }
  if (!Report.PrimaryOnly || !Report.ActiveSlot) {
    *Error = "'" + Path + "': " + Report.Damage.front();
    return false;
  }
  *Pi = Report.PiPlatform;
  if (Options.KindGiven && (Options.Kind == host::PlatformKind::Pi) != *Pi) {
    const char *Named = PlatformName(!*Pi);
    *Error = "'" + Path + "' is a flash of the " + PlatformName(*Pi) + " platform, not " + Named +
             " (its boot block decides; capsule-board flash --platform " + Named + " makes one)";
    return false;
  }
  return true;
}

// The capsule: a file of 1 byte to what the board takes, whose volume fits a slot.
bool CheckCapsule(const UpdateOptions &Options, std::vector<uint8_t> *Capsule, std::string *Error) {
  if (!tools::ReadInput(Options.CapsulePath, tools::kOfferedCapsuleLimit, Capsule, Error)) {
    return false;
  }
  UINT64 FvLength = 0;
  if (VolumeHeaderFault(Capsule->data(), Capsule->size(), FLASH_SLOT_SIZE, &FvLength) == VOLUME_FAULT_TOO_LARGE &&
      !Options.OversizedVolume) {
    *Error = "capsule '" + Options.CapsulePath + "' holds a volume of " + std::to_string(FvLength) +
             " bytes, more than a slot's " + std::to_string(FLASH_SLOT_SIZE);
    return false;
  }
  return true;
}

// Leaves the operation the cut prevented half done in the flash file, as a
// power loss during it would: a tear pattern and bytes chosen from N.
bool TearInFile(const std::string &Path, const FLASH_OPERATION &Operation, uint32_t N, std::string *Error) {
  std::vector<uint8_t> Image;
  if (!tools::ReadFlashFile(Path, &Image, Error)) {
    return false;
  }
  std::mt19937 Random(N);
  const host::TearPattern Patterns[] = {host::TearPattern::Prefix, host::TearPattern::Bytes, host::TearPattern::Bits};
  host::TearOperation(&Image, Operation, Patterns[N % 3], Random);
  // In place, as the machine writes it: the flash file is the device.
  std::FILE *File = std::fopen(Path.c_str(), "r+b");
  const bool Written = File != nullptr && std::fwrite(Image.data(), 1, Image.size(), File) == Image.size();
  if (File == nullptr || std::fclose(File) != 0 || !Written) {
    *Error = "cannot write the torn operation into '" + Path + "'";
    return false;
  }
  return true;
}

// Whether the boot block of the flash file at Path is still Before's.
bool BootBlockKept(const std::string &Path, const std::vector<uint8_t> &Before) {
  std::vector<uint8_t> After;
  std::string Error;
  return tools::ReadFlashFile(Path, &After, &Error) &&
         std::equal(Before.begin() + FLASH_BOOT_BLOCK_OFFSET, Before.end(), After.begin() + FLASH_BOOT_BLOCK_OFFSET);
}

// "before erase 0x101000 (0x1000 bytes)", and whether it was left half done.
std::string CutDescription(const FLASH_OPERATION &Next, bool Torn) {
  char Text[96];
  std::snprintf(Text, sizeof(Text), "before %s 0x%06X (0x%X bytes)%s",
                Next.Kind == FLASH_OPERATION_ERASE ? "erase" : "program", Next.Offset, Next.Length,
                Torn ? ", left half done" : "");
  return Text;
}

// Why a power-on the power was not cut in did not end with nothing pending,
// or empty when it did.
std::string EndFailure(const tools::PowerOnResult &Result) {
  switch (Result.Outcome.ExitValue) {
    case BOARD_EXIT_DONE:
      return Result.Boots.empty() ? "the board exited without a boot's line" : "";
    case BOARD_EXIT_NO_SLOT:
      return "neither slot holds a volume the board can boot";
    case BOARD_EXIT_EXCEPTION:
      return "the board caught a processor exception: " + Result.Outcome.Exception;
    default:
      return "the board stopped without booting to the end (" +
             (Result.Outcome.Log.empty() ? std::string() : Result.Outcome.Log.back()) + ")";
  }
}

int RunUpdate(const UpdateOptions &Options) {
  std::vector<uint8_t> Before, Capsule;
  std::string Error;
  bool Pi = false;
  if (Options.FlashPath == "-") {
    return Refuse("FLASH is written in place by the machine: it must name a file, not standard input");
  }
  if (!CheckCapsule(Options, &Capsule, &Error) || !CheckFlash(Options, &Before, &Pi, &Error)) {
    return Refuse(Error);
  }
  if (const std::string Why = tools::MachineRefusal(Options.Machine); !Why.empty()) {
    return Refuse(Why);
  }
  if (access(Options.FlashPath.c_str(), W_OK) != 0) {
    return Refuse("cannot write '" + Options.FlashPath + "': the machine writes its flash in place");
  }
  // The offer's mark tells this run's offer from any other's, so the board
  // takes it up once in this run and again in the next.
  std::random_device Entropy;
  std::vector<uint8_t> Offer;
  for (size_t I = 0; I < 16; I++) {
    Offer.push_back(static_cast<uint8_t>(Entropy()));
  }
  Offer.insert(Offer.end(), Capsule.begin(), Capsule.end());

  std::vector<json> Boots;
  std::vector<std::string> Platforms;  // what each boot dispatched as
  uint32_t Operations = 0;
  bool Cut = false;
  std::string CutText;  // what the cut prevented
  std::string Failure;
  auto Print = [&](const json &, const std::string &Line) {
    if (!Options.Json) {
      std::cout << Line << std::endl;
    }
  };
  tools::MachineOptions Machine = Options.Machine;
  Machine.TimeoutSeconds = kPowerOnSeconds;
  for (uint32_t Power = 0; Power < 2 && Failure.empty(); Power++) {
    tools::PowerOn Run;
    Run.FlashPath = Options.FlashPath;
    Run.MaximumBoots = kMaximumBoots - static_cast<uint32_t>(Boots.size());
    if (Power == 0) {
      Run.Offer = Offer;
      Run.PowerCutAfter = Options.PowerCutAfter;
    }
    tools::PowerOnResult Result;
    const bool Ran = tools::RunPowerOn(Machine, Run, Print, &Result, &Error);
    Boots.insert(Boots.end(), Result.Boots.begin(), Result.Boots.end());
    Platforms.insert(Platforms.end(), Result.Platforms.begin(), Result.Platforms.end());
    Operations += Result.FlashOperations;
    if (!BootBlockKept(Options.FlashPath, Before)) {
      Failure = "the boot block is not what it was before the machine ran";
    } else if (!Ran) {
      Failure = Error;
    } else if (Result.TooManyBoots) {
      Failure = "the board kept resetting: stopped after " + std::to_string(kMaximumBoots) + " boots";
    } else if (Result.Outcome.ExitValue == BOARD_EXIT_POWER_CUT && Result.Cut) {
      Cut = true;
      CutText = CutDescription(Result.Cut->Operation, Options.Tear);
      if (Options.Tear && !TearInFile(Options.FlashPath, Result.Cut->Operation, Options.PowerCutAfter, &Error)) {
        Failure = Error;
      }
      continue;  // powered on again
    } else {
      Failure = EndFailure(Result);
    }
    break;
  }

  // Every boot that reached the module's dispatch must have offered the
  // flash's platform: its PI adapter dispatched exactly on a PI-only one.
  json BootPlatforms = json::array();
  for (size_t I = 0; I < Platforms.size(); I++) {
    BootPlatforms.push_back(Platforms[I].empty() ? json() : json(Platforms[I]));
    if (Failure.empty() && !Platforms[I].empty() && Platforms[I] != PlatformName(Pi)) {
      Failure = "boot " + std::to_string(I + 1) + " dispatched the module as the " + Platforms[I] +
                " platform, not as the " + PlatformName(Pi) + " platform the flash records";
    }
  }
  bool Applied = false;
  std::string Reason;
  for (const json &Boot : Boots) {
    Applied = Applied || Boot.value("write", json()) == "applied";
    if (Boot["reason"].is_string()) {
      Reason = Boot["reason"].get<std::string>();
    }
  }
  const char *Result = Cut ? "interrupted" : Applied ? "updated" : "rejected";
  const json Last = Boots.empty() ? json::object() : Boots.back();
  if (Options.Json) {
    std::cout << json{{"boots", Boots},
                      {"flash_operations", Operations},
                      {"result", Failure.empty() ? json(Result) : json()},
                      {"active_slot", Last.value("active_slot", json())},
                      {"volume_sha256", Last.value("volume_sha256", json())},
                      {"platform", PlatformName(Pi)},
                      {"boot_platforms", BootPlatforms}}
                     .dump()
              << std::endl;
  }
  if (!Failure.empty()) {
    std::fprintf(stderr, "capsule-board update: %s\n", Failure.c_str());
    return 1;
  }
  if (Cut) {
    std::fprintf(stderr, "capsule-board update: interrupted: the power was cut after %u flash operations, %s\n",
                 Options.PowerCutAfter, CutText.c_str());
    return 1;
  }
  if (!Applied) {
    std::fprintf(stderr, "capsule-board update: rejected: %s\n",
                 Reason.empty() ? "no volume was applied" : Reason.c_str());
    return 1;
  }
  return 0;
}

tools::CommandRegistrar Register([](CLI::App &App) {
  auto *Update = App.add_subcommand(
      "update",
      "Run the update cycle on FLASH in place: power the board on from it (QEMU's pc machine, -drive if=pflash)\n"
      "with CAPSULE offered by the operating system's side on the first boot, and let it boot through its warm\n"
      "resets until nothing is pending (8 boots at most). Prints each boot's JSON line as it happens. FLASH is\n"
      "the one output not written whole: the machine writes it as its flash. Every boot offers the module the\n"
      "interfaces FLASH's boot block records (capsule-board flash --platform); --platform, when given, must name\n"
      "that platform. Exit 0 updated, 1 rejected or interrupted, 2 for unusable input (FLASH then untouched).");
  static UpdateOptions Options;
  Update->add_option("FLASH", Options.FlashPath, "the board's flash image (capsule-board flash), written in place")
      ->type_name("FILE")
      ->required()
      ->check(tools::NonEmptyPath("file"));
  Update
      ->add_option("CAPSULE", Options.CapsulePath,
                   "the signed capsule the operating system offers; - reads standard input")
      ->type_name("FILE")
      ->required()
      ->check(tools::NonEmptyPath("file"));
  Update
      ->add_option("--power-cut-after", Options.PowerCutAfter,
                   "cut the power after N flash operations (erase or program commands), then power on again")
      ->type_name("N")
      ->check(CLI::Range(1u, UINT32_MAX).description(""));
  Update->add_flag("--tear", Options.Tear,
                   "with --power-cut-after, leave the operation after the cut half done in FLASH, as a power loss can");
  Update->add_flag("--json", Options.Json,
                   "print one object: the boots, flash_operations, result, active_slot, volume_sha256, platform "
                   "and boot_platforms (what each boot dispatched the module as)");
  CLI::Option *Platform = tools::AddPlatformOption(*Update, &Options.Kind);
  Platform->description(
      "the platform FLASH must be of: framework or pi (by default, whichever its boot block records: pi when "
      "capsule-board flash --platform pi made it, else framework); one the flash does not record is refused");
  // For the tests: a volume over a slot reaches the board, which must refuse it itself.
  Update->add_flag("--let-oversized-volume-through", Options.OversizedVolume)->group("");
  tools::AddMachineOptions(Update, &Options.Machine);
  Update->callback([Platform] {
    Options.KindGiven = Platform->count() != 0;
    if (Options.Tear && Options.PowerCutAfter == 0) {
      throw CLI::ValidationError("--tear", "needs --power-cut-after: only a cut operation can be torn");
    }
    throw CLI::RuntimeError(RunUpdate(Options));
  });
});

}  // namespace
