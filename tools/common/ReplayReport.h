// The report of a replay, one for pei-host and capsule-board: what the
// services answered, the caller's variables after CapsuleCoalesce, the
// capsule-volume HOB and the fault that ended a call, printed as text or as
// one JSON object, and the exit code it gives.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <ostream>
#include <string>

#include "host/scenario/CapsuleUpdate.h"

namespace tools {

struct ReplayOutcome {
  host::UpdateReport Report;  // the four services' outcomes, the HOB and the fault
  bool Coalesced = false;     // CapsuleCoalesce returned: the caller's variables below
  uint64_t MemoryBase = 0;
  uint64_t MemorySize = 0;
};

// The readable report: a line per service called ("CapsuleCoalesce:    EFI_SUCCESS"
// or "faulted"), the caller's variables once CapsuleCoalesce returned, the HOB.
void PrintReplayText(const ReplayOutcome &Outcome, std::ostream &Out);

// The --json object: "check", "coalesce", "authenticate", "create_state" (a
// status name, null for a service not called or faulted), "memory_base" and
// "memory_size" (null until CapsuleCoalesce returned), "hob" ({"base",
// "length"} or null), "fault" ({"service", "access", "address", "mapped"} or null).
nlohmann::json ReplayJson(const ReplayOutcome &Outcome);

// Why the replay exits 1, in one line, or empty for exit 0: the fault that
// ended a call ("CapsuleCoalesce faulted on a read at 0x..."), else the first
// service called that answered an error ("CapsuleCoalesce returned
// EFI_BUFFER_TOO_SMALL"). Errors are judged by sign, as the module judges
// them: a warning is not one.
std::string ReplayFailure(const ReplayOutcome &Outcome);

}  // namespace tools
