/*
 * Runs one power-on of the board under QEMU and turns its serial output into a PowerOnResult. The
 * arguments and fw_cfg inputs are prepared first, then the process starts, and a callback sorts
 * the serial lines one by one until the board ends or starts too often. Boots, platform, operation
 * count and cut operation all come from those lines. Problems in setting up the machine end the
 * run early with false and a reason in *Error.
 */
#include "tools/capsule-board/CycleRun.h"

#include <cstdio>
#include <cstdlib>

#include "tools/capsule-board/QemuRun.h"

namespace tools {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// "board: power cut after N flash operations, before: erase OFFSET LENGTH"
// or "... program OFFSET LENGTH HEX": the operation, or nothing for another line.
std::optional<CutOperation> ParseCut(const std::string &Line) {
  // The text is searched for rather than placed at a fixed offset, because the count N before it
  // varies in width.
  const std::string Before = "flash operations, before: ";
  const size_t At = Line.find(Before);
  if (Line.rfind("board: power cut after ", 0) != 0 || At == std::string::npos) {
    return std::nullopt;
  }
  char Kind[16] = {};
  unsigned Offset = 0, Length = 0;
  int Used = 0;
  // %n is not counted in sscanf's result, so 3 means word, offset and length were all read. Both
  // numbers are hexadecimal: a length of 10 is 16 bytes, so a program needs 32 hex digits after
  // it.
  if (std::sscanf(Line.c_str() + At + Before.size(), "%15s %x %x%n", Kind, &Offset, &Length, &Used) != 3) {
    return std::nullopt;
  }
  CutOperation Cut;
  Cut.Operation = {std::string(Kind) == "erase" ? FLASH_OPERATION_ERASE : FLASH_OPERATION_PROGRAM, Offset, Length,
                   nullptr};
  if (Cut.Operation.Kind == FLASH_OPERATION_PROGRAM) {
    const std::string Hex = Line.substr(At + Before.size() + Used + 1);
    if (Hex.size() != 2 * static_cast<size_t>(Length)) {
      return std::nullopt;
    }
    for (size_t I = 0; I < Hex.size(); I += 2) {
      Cut.Bytes.push_back(static_cast<uint8_t>(std::strtoul(Hex.substr(I, 2).c_str(), nullptr, 16)));
    }
  }
  return Cut;
}

}  // namespace

bool RunPowerOn(const MachineOptions &Machine, const PowerOn &Run,
                const std::function<void(const json &, const std::string &)> &OnBoot, PowerOnResult *Result,
                std::string *Error) {
  std::string Qemu;
  if (!FindQemu(Machine.Qemu, &Qemu, Error)) {
    return false;
  }
  // Declared before Process, so it is destroyed after it: the directory holds the process's stderr
  // file and is handed to AddFwCfgInput.
  TemporaryDirectory Dir;
  if (Dir.Path.empty()) {
    *Error = "cannot make a temporary directory";
    return false;
  }
  std::vector<std::string> Args = MachineArguments(Qemu, Machine);
  Args.insert(Args.end(), {"-drive", "if=pflash,format=raw,file=" + Run.FlashPath});
  auto AddInput = [&](const std::string &Name, const void *Data, size_t Size) {
    return AddFwCfgInput(Dir.Path, Name, Data, Size, &Args, Error);
  };
  if (!Run.Offer.empty() && !AddInput("offer", Run.Offer.data(), Run.Offer.size())) {
    return false;
  }
  if (Run.PowerCutAfter != 0 && !AddInput("power-cut-after", &Run.PowerCutAfter, sizeof(Run.PowerCutAfter))) {
    return false;
  }
  QemuProcess Process;
  if (!Process.Start(Args, Dir.Path / "qemu-stderr.txt", Error)) {
    return false;
  }
  uint32_t Starts = 0;
  std::string Platform;  // this boot's, from the board's line on the PI adapter's dispatch
  const bool Read = Process.ReadSerial(
      Machine.TimeoutSeconds,
      [&](const std::string &Line) {
        NoteBoardLine(Line, &Result->Outcome);
        if (Line.rfind("board: reset vector", 0) == 0) {
          // Each boot starts with no platform, so one that never reaches the dispatch is recorded
          // with an empty string instead of the previous boot's answer.
          Platform.clear();
          // With MaximumBoots 8 the ninth reset vector line stops the run; eight boots may finish.
          if (++Starts > Run.MaximumBoots) {
            Result->TooManyBoots = true;
            return false;
          }
        }
        if (!Line.empty() && Line.front() == '{') {
          // Parsing without exceptions gives a discarded value for a malformed line, which is not
          // an object and so is skipped.
          json Boot = json::parse(Line, nullptr, false);
          if (Boot.is_object()) {
            Result->Boots.push_back(std::move(Boot));
            Result->Platforms.push_back(Platform);
            OnBoot(Result->Boots.back(), Line);
          }
        } else if (Line.rfind("board: PI adapter dispatched", 0) == 0) {
          Platform = "pi";
        } else if (Line.rfind("board: PI adapter not dispatched", 0) == 0) {
          Platform = "framework";
        } else if (Line.rfind("board: flash operations ", 0) == 0) {
          Result->FlashOperations = static_cast<uint32_t>(std::strtoul(Line.c_str() + 24, nullptr, 10));
        } else if (std::optional<CutOperation> Cut = ParseCut(Line)) {
          Result->Cut = std::move(Cut);
          // Data can be set only now that Bytes has its final place in Result; ParseCut leaves it
          // null.
          Result->Cut->Operation.Data = Result->Cut->Bytes.data();
          Result->FlashOperations = static_cast<uint32_t>(std::strtoul(Line.c_str() + 23, nullptr, 10));
        }
        return true;
      },
      Error);
  // Stopping here was this function's own choice, so it answers true and the caller must look at
  // TooManyBoots.
  if (Result->TooManyBoots) {
    Process.Finish(true, -1, true, Error);
    return true;
  }
  // Finish comes first in the condition so that it runs even when reading failed.
  return Process.Finish(!Read, Result->Outcome.ExitValue, !Result->Outcome.Log.empty(), Error) && Read;
}

}  // namespace tools
