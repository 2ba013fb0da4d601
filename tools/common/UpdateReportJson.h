// The one JSON object that pei-host's main job and capsule-board's run print
// with --json.
#pragma once

#include <nlohmann/json.hpp>

#include "host/CapsuleUpdate.h"
#include "host/StatusName.h"

namespace tools {

// The one object of --json: every step's status name and microseconds (both
// null for a step that did not run), the step that ended the path (null when
// none did), the capsule-volume HOB (null when there is none) and the
// capsule's size (null when the update path did not run).
inline nlohmann::ordered_json UpdateReportJson(const host::UpdateReport &Report, bool RanUpdate, size_t CapsuleBytes) {
  using nlohmann::ordered_json;
  ordered_json Steps = ordered_json::object();
  for (size_t I = 0; I < static_cast<size_t>(host::UpdateStep::Count); I++) {
    const host::StepOutcome &Outcome = Report.Steps[I];
    Steps[host::UpdateStepName(static_cast<host::UpdateStep>(I))] =
        Outcome.Ran ? ordered_json{{"status", host::StatusName(Outcome.Status)}, {"microseconds", Outcome.Microseconds}}
                    : ordered_json{{"status", nullptr}, {"microseconds", nullptr}};
  }
  return ordered_json{
      {"steps", Steps},
      {"failed",
       Report.Failed == host::UpdateStep::Count ? ordered_json(nullptr) : ordered_json(host::UpdateStepName(Report.Failed))},
      {"hob",
       Report.HasHob ? ordered_json{{"base", Report.HobBase}, {"length", Report.HobLength}} : ordered_json(nullptr)},
      {"capsule_bytes", RanUpdate ? ordered_json(CapsuleBytes) : ordered_json(nullptr)}};
}

}  // namespace tools
