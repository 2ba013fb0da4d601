#include "tools/capsule-tool/ToolInputs.h"

#include <iostream>

namespace tools {

const InputLimit kSignatureLimit = {"signature file", host::kCapsuleKeyBytes, host::kCapsuleKeyBytes,
                                    "an RSA-2048 signature is 256 bytes"};
const InputLimit kCapsuleLimit = {"capsule", 0, kMaxCapsuleBytes,
                                  "capsules are at most 256 MiB (268435456 bytes), what a layout of the emulator's "
                                  "memory can hold"};
const InputLimit kVolumeLimit = {"volume", 0, kMaxCapsuleBytes - host::kSignatureTrailerBytes,
                                 "a volume and its 544-byte trailer make a capsule of at most 256 MiB"};

int Refuse(const char *Command, const std::string &Reason) {
  std::cerr << "capsule-tool " << Command << ": " << Reason << "\n";
  return 2;
}

}  // namespace tools
