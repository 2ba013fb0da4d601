/*
 * Turns what the board prints back into the values a replay works with, and puts the machine
 * options on a command. ReadBoardReport fills a ReplayOutcome from the JSON report, passing each
 * service's field through ReportStatus. DrawBoardMap combines that outcome with the image of the
 * starting memory, so the report has to be read first. BootStatus works from the plain log lines
 * instead and reuses ReportStatus for the status in parentheses.
 */
#include "tools/capsule-board/BoardCommon.h"

#include <cstdlib>

#include "host/platform/StatusName.h"
#include "platform-core/StatusNames.h"
#include "tools/common/GatherCapture.h"
#include "tools/common/GatherMapSvg.h"

namespace tools {

void AddMachineOptions(CLI::App *Command, MachineOptions *Machine) {
  // CLI11 writes into Machine's fields while it parses, so Machine must outlive the parse. The
  // default is whatever the field holds at this call.
  Command->add_option("--cpu", Machine->Cpu, "the TCG processor model (qemu-system-i386 -cpu help lists them)")
      ->type_name("MODEL")
      ->default_val(Machine->Cpu);
  Command
      ->add_option("--memory", Machine->MemoryMiB,
                   "the machine's memory in MiB, 1248 (the end of the board's Foundation memory) to 4096")
      ->type_name("MiB")
      ->default_val(Machine->MemoryMiB);
}

bool ReportStatus(const nlohmann::json &Field, EFI_STATUS *Status) {
  if (!Field.is_string()) {
    return false;
  }
  const std::string Text = Field.get<std::string>();
  for (const status_names::NAMED_STATUS &N : status_names::TABLE) {
    if (Text == N.Name) {
      *Status = N.Status;
      return true;
    }
  }
  // A status given by number is exactly 10 characters: "0x80000019" skips its first two and yields
  // 0x80000019.
  if (Text.size() == 10 && Text.rfind("0x", 0) == 0) {
    *Status = static_cast<EFI_STATUS>(std::strtoul(Text.c_str() + 2, nullptr, 16));
    return true;
  }
  return false;
}

void ReadBoardReport(const nlohmann::json &Report, ReplayOutcome *Outcome) {
  using host::UpdateStep;
  const std::pair<const char *, UpdateStep> Fields[] = {{"check", UpdateStep::CheckCapsuleUpdate},
                                                        {"coalesce", UpdateStep::CapsuleCoalesce},
                                                        {"authenticate", UpdateStep::CapsuleAuthenticate},
                                                        {"create_state", UpdateStep::CapsuleCreateState}};
  for (const auto &[Key, Step] : Fields) {
    EFI_STATUS Status;
    // contains comes first because operator[] on a const json must not be given a missing key.
    // Status is set only when ReportStatus returns true, so it is not read otherwise.
    if (Report.contains(Key) && ReportStatus(Report[Key], &Status)) {
      Outcome->Report[Step].Ran = true;
      Outcome->Report[Step].Status = Status;
    }
  }
  const auto Number = [&](const char *Key, uint64_t *Value) {
    if (!Report.contains(Key) || !Report[Key].is_number_unsigned()) {
      return false;
    }
    *Value = Report[Key].get<uint64_t>();
    return true;
  };
  // Coalesced needs both fields as unsigned numbers. The && stops at the first one missing, so
  // MemorySize keeps its old value when memory_base is absent.
  Outcome->Coalesced = Number("memory_base", &Outcome->MemoryBase) && Number("memory_size", &Outcome->MemorySize);
  if (Report.contains("hob") && Report["hob"].is_object()) {
    Outcome->Report.HasHob = true;
    Outcome->Report.HobBase = Report["hob"]["base"].get<uint64_t>();
    Outcome->Report.HobLength = Report["hob"]["length"].get<uint64_t>();
  }
}

bool DrawBoardMap(const std::string &Path, const BoardMemoryImage &Memory, uint64_t RangeBase, uint64_t RangeSize,
                  const std::optional<uint64_t> &List, const ReplayOutcome &Outcome, std::string *Error) {
  const host::StepOutcome &Coalesce = Outcome.Report[host::UpdateStep::CapsuleCoalesce];
  // True here means nothing went wrong, not that a picture exists; a caller that reports the
  // picture must check Ran itself, as RunReplay does.
  if (!Coalesce.Ran) {
    return true;
  }
  GatherRecord Record;
  Record.RangeBase = RangeBase;
  Record.RangeSize = RangeSize;
  Record.HasList = List.has_value();
  Record.ListAddress = List.value_or(0);
  if (Record.HasList) {
    WalkDescriptorList([&](uint64_t Address, void *Into, size_t Length) { return Memory.Read(Address, Into, Length); },
                       Record.ListAddress, &Record);
  }
  Record.CopiesKnown = false;
  Record.Machine = "the board";
  Record.Status = Coalesce.Status;
  Record.MemoryBase = Outcome.MemoryBase;
  Record.MemorySize = Outcome.MemorySize;
  return WriteGatherMap(Path, Record, Error);
}

std::vector<std::string> BoardLogLines(const BoardOutcome &Outcome) {
  std::vector<std::string> Lines;
  for (const std::string &Line : Outcome.Log) {
    // Goes by the first character, as NoteBoardLine does, so a line that starts with a brace but
    // does not parse as JSON is left out too.
    if (Line.empty() || Line.front() != '{') {
      Lines.push_back(Line);
    }
  }
  return Lines;
}

EFI_STATUS BootStatus(const BoardOutcome &Outcome) {
  for (const std::string &Line : Outcome.Log) {
    if (Line == "board: boot EFI_SUCCESS") {
      return EFI_SUCCESS;
    }
    if (Line.rfind("board: boot failed: ", 0) == 0 && Line.size() > 2 && Line.back() == ')') {
      const size_t Open = Line.rfind('(');
      EFI_STATUS Status;
      // Takes the text between the last parentheses: in "board: boot failed: load
      // (EFI_NOT_FOUND)", 40 characters long, Open is 25 and 40 - 25 - 2 = 13 characters are cut
      // from 26 on. If they name no status, the search goes on with the next line.
      if (Open != std::string::npos &&
          ReportStatus(nlohmann::json(Line.substr(Open + 1, Line.size() - Open - 2)), &Status)) {
        return Status;
      }
    }
  }
  return EFI_LOAD_ERROR;
}

}  // namespace tools
