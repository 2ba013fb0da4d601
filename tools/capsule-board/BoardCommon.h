// What capsule-board's commands share: the machine options and reading a
// board's report back.
#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

#include "support/Base.h"
#include "tools/capsule-board/BoardSession.h"
#include "tools/common/ReplayReport.h"

namespace tools {

// --cpu and --memory on Command, into Machine.
void AddMachineOptions(CLI::App *Command, MachineOptions *Machine);

// The status a report field names (a name or "0x" and 8 digits); false for null or another value.
bool ReportStatus(const nlohmann::json &Field, EFI_STATUS *Status);

// The board's report line read into a replay's outcome: each service's
// status (a service whose field is null was not called), the caller's
// variables once CapsuleCoalesce returned, the capsule-volume HOB.
void ReadBoardReport(const nlohmann::json &Report, ReplayOutcome *Outcome);

// The board's serial log as a reader is shown it: every line but the JSON
// report, which the tools print in their own words.
std::vector<std::string> BoardLogLines(const BoardOutcome &Outcome);

// The board's line "board: boot ..." turned into the boot's status: EFI_SUCCESS,
// the status a failed boot names, or EFI_LOAD_ERROR when the log has neither.
EFI_STATUS BootStatus(const BoardOutcome &Outcome);

}  // namespace tools
