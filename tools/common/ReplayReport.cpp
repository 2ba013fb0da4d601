/*
 * Turns the outcome of a replay into readable text, a JSON object or a one-line failure reason.
 * All three read the same ReplayOutcome without changing it. The text and the failure reason walk
 * kServices, so its order decides both the order of the printed lines and which error counts as
 * the first.
 */
#include "tools/common/ReplayReport.h"

#include <cstdio>

#include "host/platform/StatusName.h"

namespace tools {

namespace {

using host::UpdateStep;
using nlohmann::json;

// PrintReplayText pairs this list with its labels by index, so a change of order here needs the
// same change there.
constexpr UpdateStep kServices[] = {UpdateStep::CheckCapsuleUpdate, UpdateStep::CapsuleCoalesce,
                                    UpdateStep::CapsuleAuthenticate, UpdateStep::CapsuleCreateState};

// A status name, or null for a service that was not called or did not return.
json StatusOrNull(const host::StepOutcome &Outcome) {
  return Outcome.Ran && !Outcome.Faulted ? json(host::StatusName(Outcome.Status)) : json(nullptr);
}

}  // namespace

void PrintReplayText(const ReplayOutcome &Outcome, std::ostream &Out) {
  static const char *const kLabels[] = {
      "CheckCapsuleUpdate: ", "CapsuleCoalesce:    ", "CapsuleAuthenticate: ", "CapsuleCreateState: "};
  // Catches a service added to one list alone; it compares counts, not order.
  static_assert(sizeof(kLabels) / sizeof(kLabels[0]) == sizeof(kServices) / sizeof(kServices[0]));
  const host::UpdateReport &Report = Outcome.Report;
  // Large enough for the longest text below: with 64-bit values of 16 hex and 20 decimal digits,
  // the two memory lines take 107 characters and a terminator.
  char Line[160];
  for (size_t I = 0; I < sizeof(kServices) / sizeof(kServices[0]); I++) {
    const host::StepOutcome &Step = Report[kServices[I]];
    if (Step.Ran) {
      Out << kLabels[I] << (Step.Faulted ? std::string("faulted") : host::StatusName(Step.Status)) << "\n";
    }
    // Stays inside the loop so that the variables follow the line of CapsuleCoalesce and come
    // before the next service's.
    if (kServices[I] == UpdateStep::CapsuleCoalesce && Outcome.Coalesced) {
      std::snprintf(Line, sizeof(Line), "memory base:        0x%08llX\nmemory size:        0x%08llX (%llu bytes)\n",
                    static_cast<unsigned long long>(Outcome.MemoryBase),
                    static_cast<unsigned long long>(Outcome.MemorySize),
                    static_cast<unsigned long long>(Outcome.MemorySize));
      Out << Line;
    }
  }
  if (Report.HasHob) {
    std::snprintf(Line, sizeof(Line), "capsule-volume HOB: BaseAddress 0x%08llX, Length %llu\n",
                  static_cast<unsigned long long>(Report.HobBase), static_cast<unsigned long long>(Report.HobLength));
    Out << Line;
  }
}

// Builds the object with a fixed set of keys, with null where there is no value, so a reader can
// look up any key without testing for it. Addresses and sizes are JSON numbers, not hex text.
json ReplayJson(const ReplayOutcome &Outcome) {
  const host::UpdateReport &Report = Outcome.Report;
  json Fault = nullptr;
  if (Report.Faulted) {
    // nlohmann::json makes an object, not an array, of a braced list whose elements are all pairs
    // that start with a string.
    Fault = json{{"service", host::UpdateStepName(Report.Failed)},
                 {"access", host::FaultAccessName(Report.Fault.Access)},
                 {"address", Report.Fault.Address},
                 {"mapped", Report.Fault.Mapped}};
  }
  return json{{"check", StatusOrNull(Report[UpdateStep::CheckCapsuleUpdate])},
              {"coalesce", StatusOrNull(Report[UpdateStep::CapsuleCoalesce])},
              {"memory_base", Outcome.Coalesced ? json(Outcome.MemoryBase) : json(nullptr)},
              {"memory_size", Outcome.Coalesced ? json(Outcome.MemorySize) : json(nullptr)},
              {"authenticate", StatusOrNull(Report[UpdateStep::CapsuleAuthenticate])},
              {"create_state", StatusOrNull(Report[UpdateStep::CapsuleCreateState])},
              {"hob", Report.HasHob ? json{{"base", Report.HobBase}, {"length", Report.HobLength}} : json(nullptr)},
              {"fault", Fault}};
}

std::string ReplayFailure(const ReplayOutcome &Outcome) {
  const host::UpdateReport &Report = Outcome.Report;
  if (Report.Faulted) {
    return Report.Reason;
  }
  for (UpdateStep Step : kServices) {
    // Ran is tested first, so the status of a service that was not called is not judged. EFI_ERROR
    // tests the top bit, which warnings leave clear.
    if (Report[Step].Ran && EFI_ERROR(Report[Step].Status)) {
      return std::string(host::UpdateStepName(Step)) + " returned " + host::StatusName(Report[Step].Status);
    }
  }
  return "";
}

}  // namespace tools
