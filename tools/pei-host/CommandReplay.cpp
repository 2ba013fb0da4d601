// pei-host replay LAYOUT.json [--key PUB.pem]... [--primary-only] [--dump DIR] [--map FILE.svg] [--json]:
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
#include "tools/common/GatherCapture.h"
#include "tools/pei-host/KeySetup.h"

namespace {

using nlohmann::json;

struct Region {
  uint64_t Base = 0;
  std::vector<uint8_t> Bytes;
};

struct Layout {
  EFI_BOOT_MODE BootMode = 0;
  uint64_t RangeBase = 0;
  uint64_t RangeSize = 0;
  bool HasVariable = false;
  uint64_t Variable = 0;
  std::vector<Region> Regions;
};

// The unsigned integer at Object[Key] below Limit; false with a reason otherwise.
bool ReadNumber(const json &Object, const char *Key, uint64_t Limit, uint64_t *Value, std::string *Error) {
  if (!Object.is_object() || !Object.contains(Key)) {
    *Error = std::string("missing field \"") + Key + "\"";
    return false;
  }
  const json &Field = Object.at(Key);
  if (!Field.is_number_integer() ||
      (Field.is_number_integer() && !Field.is_number_unsigned() && Field.get<int64_t>() < 0)) {
    *Error = std::string("field \"") + Key + "\" is not a non-negative integer";
    return false;
  }
  *Value = Field.get<uint64_t>();
  if (Limit != 0 && *Value >= Limit) {
    *Error = std::string("field \"") + Key + "\" is too large";
    return false;
  }
  return true;
}

bool ParseHex(const std::string &Text, std::vector<uint8_t> *Bytes, std::string *Error) {
  if (Text.size() % 2 != 0) {
    *Error = "a region's hex has an odd number of digits";
    return false;
  }
  auto Digit = [](char C) -> int {
    if (C >= '0' && C <= '9') return C - '0';
    if (C >= 'a' && C <= 'f') return C - 'a' + 10;
    if (C >= 'A' && C <= 'F') return C - 'A' + 10;
    return -1;
  };
  Bytes->resize(Text.size() / 2);
  for (size_t I = 0; I < Bytes->size(); I++) {
    const int High = Digit(Text[2 * I]), Low = Digit(Text[2 * I + 1]);
    if (High < 0 || Low < 0) {
      *Error = "a region's hex holds a character that is not a hex digit";
      return false;
    }
    (*Bytes)[I] = static_cast<uint8_t>(High * 16 + Low);
  }
  return true;
}

bool ReadLayout(const std::string &Path, Layout *L, std::string *Error) {
  std::ifstream File(Path, std::ios::binary);
  if (!File) {
    *Error = "cannot read " + Path;
    return false;
  }
  std::stringstream Text;
  Text << File.rdbuf();
  const json Root = json::parse(Text.str(), nullptr, false);
  if (Root.is_discarded()) {
    *Error = Path + " is not valid JSON";
    return false;
  }
  if (!Root.is_object()) {
    *Error = "the layout is not a JSON object";
    return false;
  }
  uint64_t Mode = 0;
  if (!ReadNumber(Root, "boot_mode", 1ull << 32, &Mode, Error)) {
    return false;
  }
  L->BootMode = static_cast<EFI_BOOT_MODE>(Mode);
  if (!Root.contains("range") || !Root.at("range").is_object()) {
    *Error = "missing field \"range\"";
    return false;
  }
  const json &Range = Root.at("range");
  if (!ReadNumber(Range, "base", host::kUserMemoryEnd, &L->RangeBase, Error) ||
      !ReadNumber(Range, "size", 1ull << 32, &L->RangeSize, Error)) {
    return false;
  }
  if (L->RangeBase + L->RangeSize > host::kUserMemoryEnd) {
    *Error = "the range reaches 1 GiB or above";
    return false;
  }
  if (!Root.contains("variable")) {
    *Error = "missing field \"variable\"";
    return false;
  }
  if (!Root.at("variable").is_null()) {
    if (!ReadNumber(Root, "variable", 0, &L->Variable, Error)) {
      return false;
    }
    L->HasVariable = true;
  }
  if (!Root.contains("regions") || !Root.at("regions").is_array()) {
    *Error = "missing field \"regions\" (an array)";
    return false;
  }
  for (const json &Each : Root.at("regions")) {
    Region R;
    if (!ReadNumber(Each, "base", host::kUserMemoryEnd, &R.Base, Error)) {
      return false;
    }
    if (!Each.contains("hex") || !Each.at("hex").is_string()) {
      *Error = "missing field \"hex\" (a string) in a region";
      return false;
    }
    if (!ParseHex(Each.at("hex").get<std::string>(), &R.Bytes, Error)) {
      return false;
    }
    if (R.Base + R.Bytes.size() > host::kUserMemoryEnd) {
      *Error = "a region reaches 1 GiB or above";
      return false;
    }
    if (!R.Bytes.empty() && R.Base < host::kUserMemoryStart) {
      *Error = "a region lies below 64 KiB, where the emulator cannot map memory";
      return false;
    }
    L->Regions.push_back(std::move(R));
  }
  return true;
}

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
  std::string MapPath;
  bool MapGiven = false;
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
  if (Options.MapGiven && Options.MapPath.empty()) {
    std::fprintf(stderr, "pei-host replay: --map: an empty path names no file\n");
    return 2;
  }
  if (!ReadLayout(Options.LayoutPath, &L, &Error) || !tools::ReadKeyModuli(Options.KeyPaths, &Keys, &Error)) {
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
  tools::GatherMapFile Map(Options.MapPath);
  Map.Before(Platform, L.RangeBase, L.RangeSize, L.HasVariable, L.Variable);
  const EFI_STATUS Coalesce = Capsule->CapsuleCoalesce(Platform.Services(), &MemoryBase, &MemorySize);
  const uint64_t Base = reinterpret_cast<uintptr_t>(MemoryBase);
  Map.After(Coalesce, Base, MemorySize);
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
  if (!Map.Written()) {
    std::cout.flush();
    std::fprintf(stderr, "pei-host replay: --map: %s\n", Map.Error().c_str());
    return 2;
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
  auto *Map =
      Replay->add_option("--map", Options.MapPath,
                         "draw the gather as an SVG picture: the range to scale, its areas, the blocks and arrays "
                         "before and after, each copy as an arrow");
  Replay->add_flag("--json", Options.Json, "print one JSON object instead of a readable report");
  Replay->add_option("--key", Options.KeyPaths,
                     "an RSA-2048 public key (PEM) for the key provider; repeatable: key 0, key 1, ...");
  Replay->add_flag("--primary-only", Options.PrimaryOnly,
                   "with --key, the key-policy HOB says PrimaryKeyOnly 1 instead of 0");
  Replay->callback([Map] {
    Options.MapGiven = Map->count() > 0;
    throw CLI::RuntimeError(RunReplay(Options));
  });
});

}  // namespace
