#include "tools/capsule-board/BoardCommon.h"

#include <cstdlib>

#include "host/StatusName.h"
#include "platform-core/StatusNames.h"

namespace tools {

void AddMachineOptions(CLI::App *Command, MachineOptions *Machine) {
  Command->add_option("--cpu", Machine->Cpu, "the TCG processor model (qemu-system-i386 -cpu help lists them)")
      ->default_val(Machine->Cpu);
  Command
      ->add_option("--memory", Machine->MemoryMiB,
                   "the machine's memory in MiB, 1248 (the end of the board's Foundation memory) to 4096")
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
  if (Text.size() == 10 && Text.rfind("0x", 0) == 0) {
    *Status = static_cast<EFI_STATUS>(std::strtoul(Text.c_str() + 2, nullptr, 16));
    return true;
  }
  return false;
}

std::vector<std::string> BoardLogLines(const BoardOutcome &Outcome) {
  std::vector<std::string> Lines;
  for (const std::string &Line : Outcome.Log) {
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
      if (Open != std::string::npos &&
          ReportStatus(nlohmann::json(Line.substr(Open + 1, Line.size() - Open - 2)), &Status)) {
        return Status;
      }
    }
  }
  return EFI_LOAD_ERROR;
}

}  // namespace tools
