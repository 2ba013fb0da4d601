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
// LAYOUT (tools/common/ReplayLayout.h): {"boot_mode": 18, "range": {"base": N, "size": N},
//          "variable": N or null, "regions": [{"base": N, "hex": "..."}, ...]}
// The pages that the range and the regions touch are mapped zero-filled, then
// the regions are written in list order. Each call runs guarded: a fault on
// memory the layout does not map ends it and is reported. Exit 0 when no
// service called answered an error (a warning is not one), 1 when one did,
// the module faulted or the platform cannot be booted, the report printed in
// full either way; 2 for an unreadable or malformed layout or key, or a dump
// or map that cannot be written (after the report).
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/Generic/Pei/Capsule/CapsulePpi.h"
#include "host/platform/Boot.h"
#include "host/platform/EmulatedKeyProviderPpi.h"
#include "host/platform/EmulatedVariablePpi.h"
#include "host/scenario/CapsuleUpdate.h"
#include "tools/common/CommandRegistry.h"
#include "tools/common/GatherCapture.h"
#include "tools/common/HandOffLimit.h"
#include "tools/common/InputLimits.h"
#include "tools/common/KeySetup.h"
#include "tools/common/OutputFile.h"
#include "tools/common/PlatformOption.h"
#include "tools/common/ReplayLayout.h"
#include "tools/common/ReplayOptions.h"
#include "tools/common/ReplayReport.h"

namespace {

using host::UpdateStep;
using nlohmann::json;

// Where the emulator lets a layout place memory: from 64 KiB, where the
// kernel's lowest pages end, up to its own memory at 1 GiB. AddressSanitizer
// keeps its shadow memory from 512 MiB up in an i386 process, so in that
// build layouts end there.
#if defined(__SANITIZE_ADDRESS__)
constexpr uint64_t kLayoutEnd = 0x20000000;
#else
constexpr uint64_t kLayoutEnd = host::kUserMemoryEnd;
#endif
static_assert(kLayoutEnd <= host::kUserMemoryEnd);

tools::LayoutLimits EmulatorLimits() {
  tools::LayoutLimits Limits;
  Limits.End = kLayoutEnd;
#if defined(__SANITIZE_ADDRESS__)
  Limits.EndName = "512 MiB (0x20000000)";
  Limits.EndWhy = "where AddressSanitizer keeps its shadow memory in this build of pei-host";
#else
  Limits.EndName = "1 GiB (0x40000000)";
  Limits.EndWhy = "where the emulator's own memory begins";
#endif
  Limits.RegionStart = host::kUserMemoryStart;
  Limits.RegionStartName = "64 KiB (0x10000)";
  Limits.RegionStartWhy = "where the emulator cannot map memory";
  return Limits;
}

// Why the module, gathering Layout's list, would read where this build cannot
// make it fault, or empty. Under AddressSanitizer the sanitizer's shadow
// memory lies from 512 MiB to 1 GiB, mapped: the module would read the
// sanitizer's bytes there, and the emulator's CopyMem would be stopped by the
// sanitizer, where the default build maps nothing and reports the fault. So
// a list that reaches there (an entry, an array or a block) is refused.
std::string SanitizerRefusal(const host::PhysicalMemory &Memory, const tools::ReplayLayout &Layout) {
#if defined(__SANITIZE_ADDRESS__)
  constexpr uint64_t kShadowBase = kLayoutEnd, kShadowEnd = host::kUserMemoryEnd;
  auto InShadow = [&](uint64_t Address, uint64_t Length) {
    return Length != 0 && Address < kShadowEnd && kShadowBase < Address + Length;
  };
  if (!Layout.HasVariable) {
    return "";
  }
  uint64_t Reached = 0;
  bool Reaches = false;
  tools::GatherRecord List;
  tools::WalkDescriptorList(
      [&](uint64_t Address, void *Into, size_t Length) {
        if (InShadow(Address, Length)) {
          Reaches = true;
          Reached = Address;
          return false;
        }
        return Memory.Read(Address, Into, Length);
      },
      Layout.Variable, &List);
  for (const tools::MemorySpan &Block : List.Blocks) {
    if (!Reaches && InShadow(Block.Address, Block.Length)) {
      Reaches = true;
      Reached = Block.Address;
    }
  }
  if (Reaches) {
    char Text[240];
    std::snprintf(Text, sizeof(Text),
                  "the layout's descriptor list reaches 0x%08llX, where this build's AddressSanitizer keeps its "
                  "shadow memory (0x20000000-0x3FFFFFFF) and no fault could be reported; replay it with the "
                  "default build of pei-host",
                  static_cast<unsigned long long>(Reached));
    return Text;
  }
#else
  (void)Memory;
  (void)Layout;
#endif
  return "";
}

// A layout's bytes in emulated memory: the pages each write touches mapped
// zero-filled as it comes, then those of the range that are still unmapped
// (the range's bytes below 64 KiB, never touched: coalescing works at 1 MiB
// and above, stay unmapped).
class EmulatedMemorySink : public tools::LayoutSink {
 public:
  explicit EmulatedMemorySink(host::PhysicalMemory &Memory) : Memory_(Memory) {}
  bool Write(uint64_t Address, const uint8_t *Bytes, size_t Length, std::string *Why) override {
    std::string Failure;
    if (!Memory_.MapUser(Address, Length, &Failure)) {
      *Why = "cannot be mapped: " + Failure;
      return false;
    }
    Memory_.Write(Address, Bytes, Length);
    return true;
  }
  bool Range(uint64_t Base, uint64_t Size, std::string *Why) override {
    const uint64_t From = Base > host::kUserMemoryStart ? Base : host::kUserMemoryStart;
    std::string Failure;
    if (Base + Size > From && !Memory_.MapUser(From, Base + Size - From, &Failure)) {
      *Why = "cannot be mapped: " + Failure;
      return false;
    }
    return true;
  }

 private:
  host::PhysicalMemory &Memory_;
};

// Reads [Base, Base + Size), unmapped bytes read as zero.
std::vector<uint8_t> ReadPart(const host::PhysicalMemory &Memory, uint64_t Base, uint64_t Size) {
  std::vector<uint8_t> Bytes(Size, 0);
  const uint64_t From = Base > host::kUserMemoryStart ? Base : host::kUserMemoryStart;
  if (Base + Size > From) {
    Memory.Read(From, Bytes.data() + (From - Base), Base + Size - From);
  }
  return Bytes;
}

struct ReplayOptions {
  host::PlatformKind Kind = host::PlatformKind::Framework;
  std::string LayoutPath;
  std::string DumpDir;
  bool Json = false;
  std::vector<std::string> KeyPaths;
  bool PrimaryOnly = false;
  std::string MapPath;  // --map: the gather drawn as SVG
};

// Writes DIR/range.bin, DIR/region-<i>.bin and, once there is a HOB,
// DIR/handoff.bin. False with the system's reason for the first that fails.
bool Dump(const std::string &DumpDir, const host::PhysicalMemory &Memory, const tools::ReplayLayout &L,
          const host::UpdateReport &Report, std::string *Error) {
  std::error_code Failed;
  std::filesystem::create_directories(DumpDir, Failed);
  if (Failed) {
    *Error = "cannot make the dump folder '" + DumpDir + "': " + Failed.message();
    return false;
  }
  const std::filesystem::path Dir(DumpDir);
  if (!tools::WriteOutput((Dir / "range.bin").string(), ReadPart(Memory, L.RangeBase, L.RangeSize), Error)) {
    return false;
  }
  for (size_t I = 0; I < L.Regions.size(); I++) {
    const tools::LayoutRegion &R = L.Regions[I];
    if (!tools::WriteOutput((Dir / ("region-" + std::to_string(I) + ".bin")).string(), ReadPart(Memory, R.Base, R.Size),
                            Error)) {
      return false;
    }
  }
  return !Report.HasHob ||
         tools::WriteOutput((Dir / "handoff.bin").string(), Memory.Read(Report.HobBase, Report.HobLength), Error);
}

int Refuse(const std::string &Reason, int Exit) {
  std::fprintf(stderr, "pei-host replay: %s\n", Reason.c_str());
  return Exit;
}

int RunReplay(const ReplayOptions &Options) {
  std::string Error;
  std::vector<std::vector<uint8_t>> Keys;
  if (!tools::ReadKeyModuli(Options.KeyPaths, &Keys, &Error)) {
    return Refuse(Error, 2);
  }
  host::Platform Platform;
  tools::ReplayLayout L;
  EmulatedMemorySink Sink(Platform.Memory());
  if (!tools::ReadLayoutFile(Options.LayoutPath, EmulatorLimits(), Sink, &L, &Error,
                             Options.Json ? nullptr : "pei-host replay")) {
    return Refuse(Error, 2);
  }
  const std::string Unguarded = SanitizerRefusal(Platform.Memory(), L);
  if (!Unguarded.empty()) {
    return Refuse(Unguarded, 2);
  }
  if (!Keys.empty()) {
    const std::string TooLarge = tools::HandOffRefusal(
        [&](uint64_t Address, void *Into, size_t Length) { return Platform.Memory().Read(Address, Into, Length); }, L);
    if (!TooLarge.empty()) {
      return Refuse(TooLarge, 2);
    }
  }
  std::unique_ptr<host::EmulatedKeyProviderPpi> Provider;
  if (!Keys.empty()) {
    Provider = std::make_unique<host::EmulatedKeyProviderPpi>(Platform);
    tools::ServeKeys(*Provider, Keys);
    if (!tools::AddKeyPolicyHob(Platform, Options.PrimaryOnly)) {
      return Refuse("the HOB list has no room for the key-policy HOB", 1);
    }
  }
  host::BootOptions Boot;
  Boot.BootMode = L.BootMode;
  Boot.Kind = Options.Kind;
  host::BootResult Booted;
  std::ostringstream BootLog;
  if (!host::BootModule(Platform, Boot, &Booted, BootLog, &Error)) {
    return Refuse("boot failed: " + Error, 1);
  }
  const auto *Capsule = static_cast<const CAPSULE_PPI *>(Platform.Ppis().Find(host::kCapsulePpiGuid));
  if (Capsule == nullptr) {
    return Refuse("CapsulePpi is not published after the boot", 1);
  }
  // A PI-only platform's variable PPI is there from the boot on.
  std::unique_ptr<host::EmulatedVariablePpi> Own;
  if (Booted.Variables == nullptr) {
    Own = std::make_unique<host::EmulatedVariablePpi>(Platform);
  }
  host::EmulatedVariablePpi &Variables = Booted.Variables != nullptr ? *Booted.Variables : *Own;
  if (L.HasVariable) {
    Variables.SetCapsuleUpdateData(L.Variable);
  }

  tools::ReplayOutcome Outcome;
  host::UpdateReport &Report = Outcome.Report;
  Report.Mapper = "the layout";
  VOID *MemoryBase = reinterpret_cast<VOID *>(static_cast<uintptr_t>(L.RangeBase));
  UINTN MemorySize = static_cast<UINTN>(L.RangeSize);
  tools::GatherMapFile Map(Options.MapPath);
  Outcome.Coalesced = host::GuardedStep(Platform, &Report, UpdateStep::CheckCapsuleUpdate,
                                        [&] { return Capsule->CheckCapsuleUpdate(Platform.Services()); });
  if (Outcome.Coalesced) {
    Map.Before(Platform, L.RangeBase, L.RangeSize, L.HasVariable, L.Variable);
    Outcome.Coalesced = host::GuardedStep(Platform, &Report, UpdateStep::CapsuleCoalesce, [&] {
      return Capsule->CapsuleCoalesce(Platform.Services(), &MemoryBase, &MemorySize);
    });
    Map.After(Report[UpdateStep::CapsuleCoalesce].Status, reinterpret_cast<uintptr_t>(MemoryBase), MemorySize);
  }
  Outcome.MemoryBase = reinterpret_cast<uintptr_t>(MemoryBase);
  Outcome.MemorySize = MemorySize;
  if (!Keys.empty() && Report[UpdateStep::CapsuleCoalesce].Succeeded()) {
    host::AuthenticateAndHandOff(Platform, *Capsule, static_cast<uint32_t>(Outcome.MemoryBase), &Report);
  }

  std::string DumpError;
  const bool Dumped = Options.DumpDir.empty() || Dump(Options.DumpDir, Platform.Memory(), L, Report, &DumpError);
  // The report goes to standard output, unless the picture streams there.
  std::ostream &Out = Options.MapPath == "-" ? std::cerr : std::cout;
  if (Options.Json) {
    Out << tools::ReplayJson(Outcome).dump() << "\n";
  } else {
    tools::PrintReplayText(Outcome, Out);
    if (!Map.DrawnTo().empty()) {
      Out << "gather map:         " << Map.DrawnTo() << "\n";
    }
  }
  std::cout.flush();
  // The report stands whatever follows; then what went wrong, each in a line.
  const std::string Failure = tools::ReplayFailure(Outcome);
  if (Report.Faulted) {
    if (!Dumped) {
      Refuse(DumpError, 2);
    }
    return Refuse(Failure, 1);
  }
  if (!Dumped) {
    return Refuse(DumpError, 2);
  }
  if (!Map.Written()) {
    return Refuse("--map: " + Map.Error(), 2);
  }
  return Failure.empty() ? 0 : Refuse(Failure, 1);
}

tools::CommandRegistrar Register([](CLI::App &App) {
  auto *Replay = App.add_subcommand(
      "replay",
      "Boot with the real image, set up LAYOUT's memory and variable, call CheckCapsuleUpdate and then\n"
      "CapsuleCoalesce with its range, and report the statuses and the caller's variables. Given --key,\n"
      "then CapsuleAuthenticate on the gathered image and, when it succeeds, CapsuleCreateState.");
  static ReplayOptions Options;
  Replay->add_option("LAYOUT", Options.LayoutPath, "the layout, a JSON file; - reads standard input")
      ->type_name("FILE")
      ->required();
  auto *DumpOption = Replay
                         ->add_option("--dump", Options.DumpDir,
                                      "write DIR/range.bin, DIR/region-<i>.bin and (once a capsule-volume HOB "
                                      "exists) DIR/handoff.bin, the bytes the HOB describes, after the calls")
                         ->type_name("DIR");
  DumpOption->check(tools::NonEmptyPath("folder"));
  Replay->add_flag("--json", Options.Json, "print one JSON object instead of a readable report");
  tools::AddPlatformOption(*Replay, &Options.Kind);
  tools::AddReplayKeyOptions(Replay, &Options.KeyPaths, &Options.PrimaryOnly);
  tools::AddMapOption(Replay, &Options.MapPath);
  Replay->callback([] {
    tools::RefusePolicyWithoutKeys(Options.PrimaryOnly, Options.KeyPaths);
    std::vector<std::string> Inputs = Options.KeyPaths;
    Inputs.push_back(Options.LayoutPath);
    tools::CheckOneStandardInput(Inputs);
    throw CLI::RuntimeError(RunReplay(Options));
  });
});

}  // namespace
