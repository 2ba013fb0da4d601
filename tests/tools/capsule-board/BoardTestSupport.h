// What the board's tests share: a scratch folder that skips when QEMU is
// absent, capsule-board run as a program, layouts written as files, and the
// dumps of one layout held side by side from both machines.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/ToolFolder.h"

namespace board_test {

using nlohmann::json;
using tools_test::Bytes;
using tools_test::Quote;
using tools_test::ToolRun;

class BoardRun : public tools_test::ToolFolder {
 protected:
  void SetUp() override;
  // capsule-board with Arguments (already quoted).
  ToolRun Board(const std::string &Arguments) const;
  // A layout file: Regions at their addresses, the range, the variable.
  void WriteLayout(const std::string &Name, uint64_t RangeBase, uint64_t RangeSize, uint64_t Variable,
                   const std::vector<std::pair<uint64_t, Bytes>> &Regions) const;
  void WriteJson(const std::string &Name, const json &Value) const;
};

Bytes ReadFile(const std::string &Path);

// The reason after "TOOL replay: ", which both tools must give alike.
inline std::string Reason(const ToolRun &Run) {
  const size_t At = Run.Err.find("replay: ");
  return At == std::string::npos ? Run.Err : Run.Err.substr(At + 8);
}

// The exit code a replay's JSON report calls for: 1 when a service that was
// called answered an error (a status neither EFI_SUCCESS nor a warning,
// EFI_WARN_...) or a call faulted, else 0.
int ReplayExitFor(const json &Report);

// The dumps of Layout from pei-host (HostDir) and capsule-board (BoardDir):
// range.bin, region-<i>.bin for each of its regions and, with HandOff,
// handoff.bin, byte for byte. The first entry of the flat list at the range's
// base holds the address of the caller's header record, a local of
// CapsuleCoalesce on the Foundation's stack, which differs between the two
// machines by design: those 8 bytes are left out of every dump that holds
// them (a region may overlap the range). Every other byte must agree.
void ExpectSameDumps(const std::string &HostDir, const std::string &BoardDir, const json &Layout, bool HandOff);

}  // namespace board_test
