// How a capsule file is framed, read without trusting any of it: the optional
// "CapD" header, the volume's length field and the signature trailer behind
// the volume, judged by the rules CapsuleAuthenticate applies before it tries
// any key. Written here, apart from the module, so that the tool's verdict is
// a second reading of those rules that tests hold against the module's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "support/Base.h"

namespace tools {

struct CapsuleFraming {
  bool HasHeader = false;    // the first four bytes read "CapD"
  size_t VolumeOffset = 0;   // 8 behind a header, else 0
  uint64_t VolumeBytes = 0;  // the bytes from VolumeOffset to the end
  bool HasFvLength = false;  // the volume's FvLength field lies inside the file
  uint64_t FvLength = 0;
  bool TrailerInside = false;  // exactly 544 bytes follow FvLength bytes of volume
  // EFI_SUCCESS when the framing holds and the key search would begin;
  // otherwise the status CapsuleAuthenticate returns for it.
  EFI_STATUS Status = EFI_VOLUME_CORRUPTED;
  std::string Reason;  // why, in one sentence
};

// Judges Size bytes at Data. Size must fit in 32 bits, as the module's does.
CapsuleFraming JudgeFraming(const uint8_t *Data, size_t Size);

}  // namespace tools
