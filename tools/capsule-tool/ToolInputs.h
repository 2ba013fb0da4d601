// What capsule-tool's commands share: refusing unusable input in one line,
// reading numbers from the command line, and hex. What they read and how
// much of it is in tools/common/InputLimits.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/scenario/CapsuleSigning.h"
#include "tools/common/Fingerprint.h"
#include "tools/common/InputFile.h"
#include "tools/common/InputLimits.h"
#include "tools/common/KeyFile.h"

namespace tools {

// Prints "capsule-tool COMMAND: Reason" on standard error; returns 2, the
// exit code for input a command cannot use.
int Refuse(const char *Command, const std::string &Reason);

// The number Text names, decimal or 0x hex, up to 2^64 - 1. False for
// anything else: empty, a sign, a fraction, trailing text, more than 64 bits.
bool ParseUnsigned(const std::string &Text, uint64_t *Value);

}  // namespace tools
