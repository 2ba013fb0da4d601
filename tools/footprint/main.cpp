// footprint: what the module costs a platform. Reads the image and its link
// map for the bytes in flash by section and by routine, runs the image in the
// emulator for the stack and pool of its entry point and of each service, and
// prints one figure per line; with --baseline, also how each figure moved
// against an earlier report (informational: the exit status does not depend
// on it). The report file appears whole or not at all. Exit 1 with a
// one-line reason when a figure cannot be had, 2 for an input it cannot use
// or a report it cannot write.
#include <cstdio>
#include <map>
#include <sstream>

#include "host/platform/ModuleImage.h"
#include "tools/common/CommandRegistry.h"
#include "tools/common/InputLimits.h"
#include "tools/common/OutputFile.h"
#include "tools/footprint/ImageLayout.h"
#include "tools/footprint/ServiceUsage.h"

namespace {

// The tool's own version, changed by hand with its interface; it names no
// build, so that two builds of one source print the same.
constexpr const char *kVersion = "footprint 0.1.0";

constexpr uint32_t kFlashBudget = 32768;  // what the boot block budgets for this module
constexpr uint32_t kStackBudget = 4096;   // per entry into the module, on the cache-as-RAM stack

std::string Report(const tools::ImageLayout &Layout, const std::vector<tools::ServiceUsage> &Usage) {
  std::ostringstream Out;
  Out << "# CapsulePei.efi footprint, one figure per line: kind, name, bytes.\n"
      << "# image flash: the whole file, headers and every section (budget " << kFlashBudget << ", "
      << (Layout.FileBytes <= kFlashBudget ? "met" : "exceeded") << ").\n"
      << "# stack: the deepest bytes one call wrote below its arguments, on a painted stack, services and\n"
      << "#   other modules' PPIs included, over the inputs named (budget " << kStackBudget << " each).\n"
      << "# pool: the bytes one call takes from the PEI pool (never given back in PEI).\n"
      << "# routine: the bytes from its address to the next symbol, padding included, largest first.\n";
  Out << "image flash " << Layout.FileBytes << "\n";
  Out << "image memory " << Layout.MemoryBytes << "\n";
  for (const tools::ImageBytes &S : Layout.Sections) {
    Out << "section " << S.Name << " " << S.Bytes << "\n";
  }
  for (const tools::ServiceUsage &U : Usage) {
    Out << "stack " << U.Routine << " " << U.StackBytes << " " << U.WorstInput
        << (U.StackBytes > kStackBudget ? " (over budget)" : "") << "\n";
  }
  for (const tools::ServiceUsage &U : Usage) {
    Out << "pool " << U.Routine << " " << U.PoolBytes << "\n";
  }
  for (const tools::ImageBytes &R : Layout.Routines) {
    Out << "routine " << R.Name << " " << R.Bytes << " " << R.Origin << "\n";
  }
  return Out.str();
}

// Each figure line's key (kind, name, and a routine's origin) and its bytes;
// figures under one key add up.
std::map<std::string, long long> Figures(const std::string &Text) {
  std::map<std::string, long long> Result;
  std::istringstream In(Text);
  std::string Line;
  while (std::getline(In, Line)) {
    std::istringstream Fields(Line);
    std::string Kind, Name, Origin;
    long long Bytes = 0;
    if (Line.empty() || Line[0] == '#' || !(Fields >> Kind >> Name >> Bytes)) {
      continue;
    }
    if (Kind == "routine") {
      Fields >> Origin;
      Name += " " + Origin;
    }
    Result[Kind + " " + Name] += Bytes;
  }
  return Result;
}

std::string Changes(const std::string &Baseline, const std::string &Current, const std::string &BaselinePath) {
  const auto Before = Figures(Baseline);
  const auto After = Figures(Current);
  std::ostringstream Out;
  Out << "footprint against " << BaselinePath << ":\n";
  size_t Count = 0;
  for (const auto &[Key, Bytes] : After) {
    const auto It = Before.find(Key);
    if (It == Before.end()) {
      Out << "  " << Key << ": new, " << Bytes << "\n";
    } else if (It->second != Bytes) {
      Out << "  " << Key << ": " << It->second << " -> " << Bytes << " (" << (Bytes > It->second ? "+" : "")
          << Bytes - It->second << ")\n";
    } else {
      continue;
    }
    Count++;
  }
  for (const auto &[Key, Bytes] : Before) {
    if (After.count(Key) == 0) {
      Out << "  " << Key << ": gone, was " << Bytes << "\n";
      Count++;
    }
  }
  if (Count == 0) {
    Out << "  no figure moved\n";
  }
  return Out.str();
}

// Reads every input first, so that one that cannot be used is refused (exit
// 2) before the measuring starts.
int Run(const std::string &EfiPath, const std::string &FfsPath, const std::string &MapPath, const std::string &OutPath,
        const std::string &BaselinePath) {
  auto Refuse = [](const std::string &Reason) {
    std::fprintf(stderr, "footprint: %s\n", Reason.c_str());
    return 2;
  };
  std::string Error;
  std::vector<uint8_t> Image, Ffs, Map, Baseline;
  if (!tools::ReadInput(EfiPath, tools::kImageLimit, &Image, &Error) ||
      !tools::ReadInput(FfsPath, tools::kFirmwareFileLimit, &Ffs, &Error) ||
      !tools::ReadInput(MapPath, tools::kLinkMapLimit, &Map, &Error) ||
      (!BaselinePath.empty() && !tools::ReadInput(BaselinePath, tools::kFootprintReportLimit, &Baseline, &Error))) {
    return Refuse(Error);
  }
  tools::ImageLayout Layout;
  if (!tools::ReadImageLayout(EfiPath, Image, MapPath, std::string(Map.begin(), Map.end()), &Layout, &Error)) {
    return Refuse(Error);
  }
  std::vector<tools::ServiceUsage> Usage;
  if (!tools::MeasureServices(Ffs, &Usage, &Error)) {
    std::fprintf(stderr, "footprint: %s\n", Error.c_str());
    return 1;
  }
  // The report, then the file; one that cannot be written is said last.
  // With --out -, the report is printed once, as the file, and the changes
  // go to standard error.
  const std::string Text = Report(Layout, Usage);
  if (OutPath != "-") {
    std::fputs(Text.c_str(), stdout);
  }
  if (!BaselinePath.empty()) {
    std::fputs(Changes(std::string(Baseline.begin(), Baseline.end()), Text, BaselinePath).c_str(),
               OutPath == "-" ? stderr : stdout);
  }
  std::fflush(stdout);
  if (!OutPath.empty() && !tools::WriteOutput(OutPath, std::vector<uint8_t>(Text.begin(), Text.end()), &Error)) {
    return Refuse(Error);
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  CLI::App App{"footprint: the module's bytes in flash by section and routine, and its stack and pool per service"};
  std::string EfiPath = host::DefaultImagePath();
  std::string FfsPath = host::DefaultFfsPath();
  std::string MapPath;
  std::string OutPath;
  std::string BaselinePath;
  App.set_version_flag("--version", kVersion, "Print the version and exit");
  App.add_option("--image", EfiPath, "the image (CapsulePei.efi)")->type_name("FILE");
  App.add_option("--ffs", FfsPath, "the image's firmware file, which the emulator boots from flash")->type_name("FILE");
  App.add_option("--map", MapPath, "lld-link's map of the image (default: the image's path with .map)")
      ->type_name("FILE");
  App.add_option("--out", OutPath, "also write the report to this file; - writes it to standard output alone")
      ->type_name("FILE");
  App.add_option("--baseline", BaselinePath, "an earlier report: print how each figure moved against it")
      ->type_name("FILE");
  App.callback([&] {
    if (MapPath.empty()) {
      const size_t Dot = EfiPath.rfind('.');
      MapPath = (Dot == std::string::npos ? EfiPath : EfiPath.substr(0, Dot)) + ".map";
    }
    tools::CheckOneStandardInput({EfiPath, FfsPath, MapPath, BaselinePath});
    throw CLI::RuntimeError(Run(EfiPath, FfsPath, MapPath, OutPath, BaselinePath));
  });
  return tools::RunTool(App, argc, argv);
}
