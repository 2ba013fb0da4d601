// The capsule-update part of a flash-update boot: a capsule scattered through
// memory, "CapsuleUpdateData" pointing at its descriptor list, and the
// published CapsulePpi asked whether an update is pending and to gather it.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "host/Platform.h"

namespace host {

// The capsule that pei-host gathers when given none: a firmware volume with
// one raw file of recognisable content, built the same way every time.
std::vector<uint8_t> DefaultCapsule();

struct CapsuleUpdateOptions {
  std::vector<uint8_t> Capsule;      // the capsule's bytes
  uint32_t RegionBase = 0x01000000;  // where its pages are scattered
  uint32_t RegionSize = 0x04000000;
  uint32_t RangeBase = 0x01000000;  // the range offered to CapsuleCoalesce
  uint32_t RangeSize = 0x04000000;
  uint32_t Seed = 1;  // places of the pages
};

// Runs the update on P, whose CapsulePpi is published: scatters the capsule,
// installs the variable PPI with "CapsuleUpdateData", calls
// CheckCapsuleUpdate and CapsuleCoalesce through CapsulePpi, and checks that
// the gathered image is "CapD", the size, and the capsule byte for byte. Logs
// each step to Log; false with a one-line reason in *Error otherwise.
bool RunCapsuleUpdate(Platform &P, const CapsuleUpdateOptions &Options, std::ostream &Log, std::string *Error);

}  // namespace host
