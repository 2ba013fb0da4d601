// What capsule-board's commands share: the machine options and reading a
// board's report back.
#pragma once

#include <CLI/CLI.hpp>

#include <optional>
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

// The picture of the board's CapsuleCoalesce call, written to Path
// (tools/common/GatherMapSvg.h): the list at List as Memory holds it (QEMU
// maps the image copy-on-write, so it still holds what the board started
// with), the caller's range, and the status and variables the board's report
// gives; the board logs no copies, and the picture says so. Nothing is drawn
// when the board did not call CapsuleCoalesce. False with the system's
// reason when the picture cannot be written.
bool DrawBoardMap(const std::string &Path, const BoardMemoryImage &Memory, uint64_t RangeBase, uint64_t RangeSize,
                  const std::optional<uint64_t> &List, const ReplayOutcome &Outcome, std::string *Error);

// The board's serial log as a reader is shown it: every line but the JSON
// report, which the tools print in their own words.
std::vector<std::string> BoardLogLines(const BoardOutcome &Outcome);

// The board's line "board: boot ..." turned into the boot's status: EFI_SUCCESS,
// the status a failed boot names, or EFI_LOAD_ERROR when the log has neither.
EFI_STATUS BootStatus(const BoardOutcome &Outcome);

}  // namespace tools
