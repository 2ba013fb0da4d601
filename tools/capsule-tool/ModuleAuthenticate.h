// CapsuleAuthenticate of the module's real IA32 image, loaded in the emulated
// platform, on a capsule laid in emulated memory: the verdict that verify
// prints and that inspect gives for each key it is shown.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/Base.h"

namespace tools {

struct ModuleVerdict {
  enum class Outcome {
    Returned,  // the call returned Status
    Faulted,   // the module faulted; Reason names the access
    Unusable,  // the image or the emulator could not be set up; Reason says why
  } Ended = Outcome::Unusable;
  EFI_STATUS Status = EFI_SUCCESS;
  std::string Reason;
};

// Calls CapsuleAuthenticate on Capsule (a signed capsule, "CapD" header or
// not; at most kMaxCapsuleBytes) with Moduli served by the key provider as key
// 0, 1, ... (each 256 bytes, least significant first), and the key-policy HOB
// with PrimaryKeyOnly 1 when PrimaryOnly (none otherwise). Each call sets up a
// platform of its own and reads the module's image through the one input path
// (tools::ReadInput, within kImageLimit).
ModuleVerdict AuthenticateWithModule(const std::vector<uint8_t> &Capsule,
                                     const std::vector<std::vector<uint8_t>> &Moduli, bool PrimaryOnly);

}  // namespace tools
