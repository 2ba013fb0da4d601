/*
 * Checks a capsule's framing from front to back and stops at the first rule that fails. Fields of
 * the result not reached by then keep their defaults, and Status stays EFI_VOLUME_CORRUPTED unless
 * a later step sets it.
 */
#include "tools/capsule-tool/CapsuleFraming.h"

#include <cstring>

#include "Platform/Generic/Pei/Capsule/CapsulePrivateData.h"
#include "Platform/Generic/Pei/Capsule/CapsuleTrailer.h"

namespace tools {

namespace {

std::string Number(uint64_t Value) { return std::to_string(Value); }

}  // namespace

CapsuleFraming JudgeFraming(const uint8_t *Data, size_t Size) {
  CapsuleFraming F;
  uint32_t Word = 0;
  if (Size >= 4) {
    std::memcpy(&Word, Data, 4);
  }
  F.HasHeader = Size >= 4 && Word == CAPSULE_PRIVATE_DATA_SIGNATURE;
  if (F.HasHeader && Size < sizeof(CAPSULE_PRIVATE_DATA)) {
    F.Reason = "the \"CapD\" header is cut short: " + Number(Size) + " bytes, not 8";
    return F;
  }
  F.VolumeOffset = F.HasHeader ? sizeof(CAPSULE_PRIVATE_DATA) : 0;
  // Cannot wrap: a file with the signature but fewer bytes than the header has already returned.
  F.VolumeBytes = Size - F.VolumeOffset;
  if (F.VolumeBytes < FV_LENGTH_END) {
    F.Reason = "the volume's " + Number(F.VolumeBytes) + " bytes end before its FvLength field (40 bytes in)";
    return F;
  }
  F.HasFvLength = true;
  std::memcpy(&F.FvLength, Data + F.VolumeOffset + FV_LENGTH_OFFSET, 8);
  if (F.FvLength == F.VolumeBytes) {
    F.Status = EFI_INVALID_PARAMETER;
    F.Reason = "FvLength is the whole size: the volume carries no trailer (it is not signed)";
    return F;
  }
  // 4640 bytes of volume need an FvLength of 4640 - 544 = 4096. The size is tested first, because
  // the subtraction would wrap for anything under 544.
  if (F.VolumeBytes < SIGNATURE_TRAILER_SIZE || F.FvLength != F.VolumeBytes - SIGNATURE_TRAILER_SIZE) {
    F.Reason = "FvLength " + Number(F.FvLength) + " is not the volume's " + Number(F.VolumeBytes) +
               " bytes less the 544-byte trailer";
    return F;
  }
  F.TrailerInside = true;
  SIGNATURE_TRAILER Trailer;
  // Copied out, since the trailer may start at an address not aligned for the structure.
  std::memcpy(&Trailer, Data + F.VolumeOffset + F.FvLength, sizeof(Trailer));
  if (std::memcmp(&Trailer.EndGuid, &SignatureTrailerEndGuid, sizeof(EFI_GUID)) != 0) {
    F.Reason = "the trailer's end GUID is missing";
    return F;
  }
  if (std::memcmp(&Trailer.StartGuid, &SignatureTrailerStartGuid, sizeof(EFI_GUID)) != 0) {
    F.Reason = "the trailer's start GUID is missing";
    return F;
  }
  F.Status = EFI_SUCCESS;
  F.Reason = "a volume of FvLength bytes and one trailer, both GUIDs in place";
  return F;
}

}  // namespace tools
