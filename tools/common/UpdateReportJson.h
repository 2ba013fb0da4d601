// The one JSON object that pei-host's main job and capsule-board's run print
// with --json.
#pragma once

#include <nlohmann/json.hpp>

#include "host/platform/FaultGuard.h"
#include "host/platform/StatusName.h"
#include "host/scenario/CapsuleUpdate.h"

namespace tools {

// The one object of --json: every step's status name and microseconds (both
// null for a step that did not run), the step that ended the path (null when
// none did), the capsule-volume HOB (null when there is none) and the
// capsule's size (null when the update path did not run); the fault that
// ended a service (null when none did): its access, address and whether the
// page was mapped. A faulted step's status is null, its time what it ran.
inline nlohmann::ordered_json UpdateReportJson(const host::UpdateReport &Report, bool RanUpdate, size_t CapsuleBytes) {
  using nlohmann::ordered_json;
  ordered_json Steps = ordered_json::object();
  for (size_t I = 0; I < static_cast<size_t>(host::UpdateStep::Count); I++) {
    const host::StepOutcome &Outcome = Report.Steps[I];
    Steps[host::UpdateStepName(static_cast<host::UpdateStep>(I))] = {
        {"status", Outcome.Ran && !Outcome.Faulted ? ordered_json(host::StatusName(Outcome.Status)) : nullptr},
        {"microseconds", Outcome.Ran ? ordered_json(Outcome.Microseconds) : nullptr}};
  }
  return ordered_json{
      {"steps", Steps},
      {"failed", Report.Failed == host::UpdateStep::Count ? ordered_json(nullptr)
                                                          : ordered_json(host::UpdateStepName(Report.Failed))},
      {"hob",
       Report.HasHob ? ordered_json{{"base", Report.HobBase}, {"length", Report.HobLength}} : ordered_json(nullptr)},
      {"capsule_bytes", RanUpdate ? ordered_json(CapsuleBytes) : ordered_json(nullptr)},
      {"fault", Report.Faulted ? ordered_json{{"access", host::FaultAccessName(Report.Fault.Access)},
                                              {"address", Report.Fault.Address},
                                              {"mapped", Report.Fault.Mapped}}
                               : ordered_json(nullptr)}};
}

}  // namespace tools
