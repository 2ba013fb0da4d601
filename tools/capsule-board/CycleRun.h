// One power-on of the board on its flash: a QEMU process booting the flash
// image in place (-drive if=pflash), without -no-reboot so that the board's
// warm resets keep the machine and its RAM, given the capsule offer and the
// power budget through fw_cfg, its boots' JSON lines reported as they
// arrive. Ends when the board exits (nothing pending, neither slot bootable,
// the power cut) or has booted too often.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform-core/flash/PflashDriver.h"
#include "tools/capsule-board/BoardSession.h"

namespace tools {

struct PowerOn {
  std::string FlashPath;       // written in place by the machine
  std::vector<uint8_t> Offer;  // fw_cfg's opt/capsule/offer: a 16-byte mark, then the capsule; empty: none
  uint32_t PowerCutAfter = 0;  // 0: no cut
  uint32_t MaximumBoots = 8;   // the process is stopped when the board starts one more
};

// An operation the cut prevented, as the board reported it.
struct CutOperation {
  FLASH_OPERATION Operation;  // Data points into Bytes
  std::vector<uint8_t> Bytes;
};

struct PowerOnResult {
  std::vector<nlohmann::ordered_json> Boots;  // each boot's JSON line
  BoardOutcome Outcome;                       // the log and the exit value
  uint32_t FlashOperations = 0;               // the board's count at its end
  std::optional<CutOperation> Cut;            // when the power was cut
  bool TooManyBoots = false;                  // stopped after MaximumBoots boots
};

// Runs the machine. OnBoot is called with each boot's JSON line as it
// arrives, parsed and as the board printed it. False with a one-line reason when QEMU is missing or fails, runs
// too long, or the board ends without an exit value or a line it must print.
bool RunPowerOn(const MachineOptions &Machine, const PowerOn &Run,
                const std::function<void(const nlohmann::ordered_json &, const std::string &)> &OnBoot,
                PowerOnResult *Result, std::string *Error);

}  // namespace tools
