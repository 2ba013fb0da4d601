// What capsule-tool's commands read, and how much of it they take: detached
// signatures and capsules (keys: tools/common/KeyFile.h), each refused with a
// one-line reason before it is read when it cannot be used.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/CapsuleSigning.h"
#include "tools/common/Fingerprint.h"
#include "tools/common/InputFile.h"
#include "tools/common/KeyFile.h"

namespace tools {

// A capsule is at most 256 MiB. Scattered for replay, its pages and a range
// three times its size must fit the emulator's 1 GiB of memory for tests and
// tools, and every size fits the module's 32-bit sizes.
constexpr uint64_t kMaxCapsuleBytes = 256ull << 20;

extern const InputLimit kSignatureLimit;  // exactly 256 bytes
extern const InputLimit kCapsuleLimit;    // a signed capsule, "CapD" header allowed
extern const InputLimit kVolumeLimit;     // a volume to sign: room left for the trailer

// Prints "capsule-tool COMMAND: Reason" on standard error; returns 2, the
// exit code for input a command cannot use.
int Refuse(const char *Command, const std::string &Reason);

}  // namespace tools
