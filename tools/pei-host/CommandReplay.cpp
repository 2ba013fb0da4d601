// pei-host replay LAYOUT.json [--key PUB.pem]... [--primary-only] [--dump DIR] [--json]:
// boots the platform with the module's real image, lays out the memory and the
// "CapsuleUpdateData" variable that the layout describes, calls
// CheckCapsuleUpdate and then CapsuleCoalesce with the layout's range (through
// the published CapsulePpi) and reports their statuses and the caller's
// variables afterwards. Given keys (key 0, key 1, ... of the key provider, and
// a key-policy HOB with PrimaryKeyOnly 0, or 1 with --primary-only), it then
// calls CapsuleAuthenticate on the gathered image when coalescing succeeded,
// and CapsuleCreateState when that succeeded too.
//
// LAYOUT: {"boot_mode": 18, "range": {"base": N, "size": N},
//          "variable": N or null, "regions": [{"base": N, "hex": "..."}, ...]}
// The pages that the range and the regions touch are mapped zero-filled, then
// the regions are written in list order. Exit 0 once the calls ran, 1 when
// the platform cannot be booted, 2 for an unreadable or malformed layout or key.
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/Generic/Pei/Capsule/CapsulePpi.h"
#include "host/Boot.h"
#include "host/CapsuleUpdate.h"
#include "host/KeyProviderPpi.h"
#include "host/VariablePpi.h"
#include "tools/common/CommandRegistry.h"
#include "tools/common/ReplayLayout.h"
#include "tools/pei-host/KeySetup.h"

namespace {

using nlohmann::json;
using tools::Layout;
using tools::Region;

// The emulator maps layouts in [64 KiB, 1 GiB).
const tools::LayoutLimits kHostLimits = {host::kUserMemoryStart, host::kUserMemoryEnd, "1 GiB",
                                         "64 KiB, where the emulator cannot map memory"};

// The part of [Base, Base + Size) that can be mapped; the range's bytes below
// 64 KiB (never touched: coalescing works at 1 MiB and above) stay unmapped.
bool MapPart(host::PhysicalMemory &Memory, uint64_t Base, uint64_t Size, std::string *Error) {
  const uint64_t End = Base + Size;
  const uint64_t From = Base > host::kUserMemoryStart ? Base : host::kUserMemoryStart;
  return End <= From || Memory.MapUser(From, End - From, Error);
}

// Reads [Base, Base + Size), unmapped bytes read as zero.
std::vector<uint8_t> ReadPart(const host::PhysicalMemory &Memory, uint64_t Base, uint64_t Size) {
  std::vector<uint8_t> Bytes(Size, 0);
  const uint64_t From = Base > host::kUserMemoryStart ? Base : host::kUserMemoryStart;
  if (Base + Size > From) {
    Memory.Read(From, Bytes.data() + (From - Base), Base + Size - From);
  }
  return Bytes;
}

bool WriteFile(const std::filesystem::path &Path, const std::vector<uint8_t> &Bytes, std::string *Error) {
  std::ofstream File(Path, std::ios::binary);
  File.write(reinterpret_cast<const char *>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
  if (!File) {
    *Error = "cannot write " + Path.string();
    return false;
  }
  return true;
}

struct ReplayOptions {
  std::string LayoutPath;
  std::string DumpDir;
  bool Json = false;
  std::vector<std::string> KeyPaths;
  bool PrimaryOnly = false;
};

// A status name, or null for a service that was not called.
json StatusOrNull(const host::StepOutcome &Outcome) {
  return Outcome.Ran ? json(host::StatusName(Outcome.Status)) : json(nullptr);
}

int RunReplay(const ReplayOptions &Options) {
  Layout L;
  std::string Error;
  std::vector<std::vector<uint8_t>> Keys;
  if (!tools::ReadLayout(Options.LayoutPath, kHostLimits, &L, &Error) || !tools::ReadKeyModuli(Options.KeyPaths, &Keys, &Error)) {
    std::fprintf(stderr, "pei-host replay: %s\n", Error.c_str());
    return 2;
  }

  host::Platform Platform;
  std::unique_ptr<host::KeyProviderPpi> Provider;
  if (!Keys.empty()) {
    Provider = std::make_unique<host::KeyProviderPpi>(Platform);
    tools::ServeKeys(*Provider, Keys);
    if (!tools::AddKeyPolicyHob(Platform, Options.PrimaryOnly)) {
      std::fprintf(stderr, "pei-host replay: the HOB list has no room for the key-policy HOB\n");
      return 1;
    }
  }
  host::BootOptions Boot;
  Boot.BootMode = L.BootMode;
  host::BootResult Booted;
  std::ostringstream BootLog;
  if (!host::BootModule(Platform, Boot, &Booted, BootLog, &Error)) {
    std::fprintf(stderr, "pei-host replay: boot failed: %s\n", Error.c_str());
    return 1;
  }
  const auto *Capsule = static_cast<const CAPSULE_PPI *>(Platform.FindPpi(host::kCapsulePpiGuid));
  if (Capsule == nullptr) {
    std::fprintf(stderr, "pei-host replay: CapsulePpi is not published after the boot\n");
    return 1;
  }
  host::VariablePpi Variables(Platform);
  if (L.HasVariable) {
    Variables.SetCapsuleUpdateData(L.Variable);
  }
  host::PhysicalMemory &Memory = Platform.Memory();
  if (!MapPart(Memory, L.RangeBase, L.RangeSize, &Error)) {
    std::fprintf(stderr, "pei-host replay: cannot map the range: %s\n", Error.c_str());
    return 2;
  }
  for (const Region &R : L.Regions) {
    if (!MapPart(Memory, R.Base, R.Bytes.size(), &Error)) {
      std::fprintf(stderr, "pei-host replay: cannot map a region: %s\n", Error.c_str());
      return 2;
    }
  }
  for (const Region &R : L.Regions) {
    Memory.Write(R.Base, R.Bytes.data(), R.Bytes.size());
  }

  const EFI_STATUS Check = Capsule->CheckCapsuleUpdate(Platform.Services());
  VOID *MemoryBase = reinterpret_cast<VOID *>(static_cast<uintptr_t>(L.RangeBase));
  UINTN MemorySize = static_cast<UINTN>(L.RangeSize);
  const EFI_STATUS Coalesce = Capsule->CapsuleCoalesce(Platform.Services(), &MemoryBase, &MemorySize);
  const uint64_t Base = reinterpret_cast<uintptr_t>(MemoryBase);
  host::UpdateReport Report;
  if (!Keys.empty() && Coalesce == EFI_SUCCESS) {
    host::AuthenticateAndHandOff(Platform, *Capsule, static_cast<uint32_t>(Base), &Report);
  }
  const host::StepOutcome &Authenticate = Report[host::UpdateStep::CapsuleAuthenticate];
  const host::StepOutcome &CreateState = Report[host::UpdateStep::CapsuleCreateState];

  if (!Options.DumpDir.empty()) {
    std::error_code Failed;
    std::filesystem::create_directories(Options.DumpDir, Failed);
    const std::filesystem::path Dir(Options.DumpDir);
    if (!WriteFile(Dir / "range.bin", ReadPart(Memory, L.RangeBase, L.RangeSize), &Error)) {
      std::fprintf(stderr, "pei-host replay: %s\n", Error.c_str());
      return 1;
    }
    for (size_t I = 0; I < L.Regions.size(); I++) {
      const Region &R = L.Regions[I];
      if (!WriteFile(Dir / ("region-" + std::to_string(I) + ".bin"), ReadPart(Memory, R.Base, R.Bytes.size()),
                     &Error)) {
        std::fprintf(stderr, "pei-host replay: %s\n", Error.c_str());
        return 1;
      }
    }
    if (Report.HasHob && !WriteFile(Dir / "handoff.bin", Memory.Read(Report.HobBase, Report.HobLength), &Error)) {
      std::fprintf(stderr, "pei-host replay: %s\n", Error.c_str());
      return 1;
    }
  }

  if (Options.Json) {
    const json Object = {
        {"check", host::StatusName(Check)},
        {"coalesce", host::StatusName(Coalesce)},
        {"memory_base", Base},
        {"memory_size", static_cast<uint64_t>(MemorySize)},
        {"authenticate", StatusOrNull(Authenticate)},
        {"create_state", StatusOrNull(CreateState)},
        {"hob", Report.HasHob ? json{{"base", Report.HobBase}, {"length", Report.HobLength}} : json(nullptr)}};
    std::cout << Object.dump() << "\n";
  } else {
    char Line[160];
    std::snprintf(Line, sizeof(Line), "CheckCapsuleUpdate: %s\nCapsuleCoalesce:    %s\n",
                  host::StatusName(Check).c_str(), host::StatusName(Coalesce).c_str());
    std::cout << Line;
    std::snprintf(Line, sizeof(Line), "memory base:        0x%08llX\nmemory size:        0x%08llX (%llu bytes)\n",
                  static_cast<unsigned long long>(Base), static_cast<unsigned long long>(MemorySize),
                  static_cast<unsigned long long>(MemorySize));
    std::cout << Line;
    if (Authenticate.Ran) {
      std::cout << "CapsuleAuthenticate: " << host::StatusName(Authenticate.Status) << "\n";
    }
    if (CreateState.Ran) {
      std::cout << "CapsuleCreateState: " << host::StatusName(CreateState.Status) << "\n";
    }
    if (Report.HasHob) {
      std::snprintf(Line, sizeof(Line), "capsule-volume HOB: BaseAddress 0x%08llX, Length %llu\n",
                    static_cast<unsigned long long>(Report.HobBase), static_cast<unsigned long long>(Report.HobLength));
      std::cout << Line;
    }
  }
  return 0;
}

tools::CommandRegistrar Register([](CLI::App &App) {
  auto *Replay = App.add_subcommand(
      "replay",
      "Boot with the real image, set up LAYOUT's memory and variable, call CheckCapsuleUpdate and then\n"
      "CapsuleCoalesce with its range, and report the statuses and the caller's variables. Given --key,\n"
      "then CapsuleAuthenticate on the gathered image and, when it succeeds, CapsuleCreateState.");
  static ReplayOptions Options;
  Replay->add_option("LAYOUT", Options.LayoutPath, "the layout, a JSON file")->required();
  Replay->add_option("--dump", Options.DumpDir,
                     "write DIR/range.bin, DIR/region-<i>.bin and (once a capsule-volume HOB exists) "
                     "DIR/handoff.bin, the bytes the HOB describes, after the calls");
  Replay->add_flag("--json", Options.Json, "print one JSON object instead of a readable report");
  Replay->add_option("--key", Options.KeyPaths,
                     "an RSA-2048 public key (PEM) for the key provider; repeatable: key 0, key 1, ...");
  Replay->add_flag("--primary-only", Options.PrimaryOnly,
                   "with --key, the key-policy HOB says PrimaryKeyOnly 1 instead of 0");
  Replay->callback([] { throw CLI::RuntimeError(RunReplay(Options)); });
});

}  // namespace
