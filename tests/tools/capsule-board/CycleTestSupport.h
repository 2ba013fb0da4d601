// A scratch folder for the update cycle on the board, as a platform team
// runs it: keys made by OpenSSL, volumes and capsules made by capsule-tool,
// flash images made by capsule-board flash, capsule-board update run on them
// (QEMU's pc machine), and the flash files read back and changed in place
// with the board's own store code.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <string>

#include "common/ToolFolder.h"
#include "platform-core/flash/VariableStore.h"

namespace board_test {

using tools_test::Bytes;
using tools_test::ToolRun;

struct UpdateRun {
  ToolRun Run;
  nlohmann::json Report;  // the --json object; empty when none was printed
};

class CycleFolder : public tools_test::ToolFolder {
 protected:
  void SetUp() override;

  // capsule-board with Arguments (already quoted), run in the folder.
  ToolRun Board(const std::string &Arguments) const;
  // capsule-board flash --out Name with Keys (names of MakeKey's keys).
  void MakeFlash(const std::string &Name, const std::vector<std::string> &Keys, bool PrimaryOnly = false) const;
  // A volume of Size bytes (whole 4 KiB blocks) carrying Payload random bytes from Seed.
  void MakeVolume(const std::string &Name, uint32_t Size, uint32_t Payload, uint32_t Seed) const;
  // Volume signed with Key's private key into Capsule.
  void Sign(const std::string &Volume, const std::string &Key, const std::string &Capsule) const;
  // capsule-board update Flash Capsule Extra --json.
  UpdateRun Update(const std::string &Flash, const std::string &Capsule, const std::string &Extra = "") const;

  // Bytes [Offset, Offset + Size) of file Name.
  Bytes Region(const std::string &Name, uint32_t Offset, uint32_t Size) const;
  // Mounts the store of flash file Name with the board's own code, lets Edit
  // change it, and writes the file back in place.
  void EditStore(const std::string &Name, const std::function<void(VARIABLE_STORE *)> &Edit) const;
  // The variables' names in flash file Name's store, as show lists them.
  std::vector<std::string> VariableNames(const std::string &Name) const;
  std::string Sha256Of(const Bytes &Data) const;
};

// Fails unless the update's boots end with nothing pending on a valid slot:
// the last boot a normal one that found no capsule, its slot's volume one of
// Volumes (by SHA-256).
::testing::AssertionResult BootsAndSettles(const UpdateRun &Update, const std::vector<std::string> &Volumes);

// Checks a power cut and the update run again after it: the cut run exits 1
// as interrupted and settles on Old or New; the second completes with New.
// Returns what the cut prevented, "erase OFFSET" or "program OFFSET" (six hex
// digits), as the cut run's reason names it.
std::string CutAndComplete(const UpdateRun &Cut, const UpdateRun &Again, const std::string &Old,
                           const std::string &New);

}  // namespace board_test
