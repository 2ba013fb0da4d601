/*
 * Turns the walker's verdict on a header into a small report code, and that code into a sentence.
 * VolumeHeaderFault reads the signature and length itself before it calls FvCheckHeader, so a
 * signed volume's length is reported even when the volume is refused. VolumeFaultText works from
 * the code alone.
 */
#include "platform-core/flash/VolumeHeader.h"

#include "platform-core/ByteOrder.h"
#include "platform-core/FirmwareFileSystem.h"

extern "C" {

UINT8 VolumeHeaderFault(const UINT8 *Volume, UINT64 Available, UINT64 Room, UINT64 *FvLength) {
  // The count is capped rather than truncated to 32 bits: an Available of 0x100000010 would
  // otherwise become 16, too few bytes to reach the signature.
  const UINT32 Bytes = Available > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<UINT32>(Available);
  const bool Signed = Bytes >= FV_HEADER_SIZE && ReadLittle32(Volume + FV_OFFSET_SIGNATURE) == FV_SIGNATURE;
  *FvLength = Signed ? ReadLittle64(Volume + FV_OFFSET_LENGTH) : 0;
  const FV_FAULT Fault = FvCheckHeader(Volume, Bytes, Room, nullptr, nullptr);
  if (Fault == FV_FAULT::NONE) {
    return VOLUME_FAULT_NONE;
  }
  // Tested before the switch, so a volume without the signature gets this code whichever check the
  // walker failed it on.
  if (!Signed) {
    return VOLUME_FAULT_SIGNATURE;  // an erased slot among them
  }
  switch (Fault) {
    case FV_FAULT::VOLUME_HEADER_CUT:  // a HeaderLength past the bytes a slot's header may take
      return VOLUME_FAULT_HEADER_LENGTH;
    case FV_FAULT::LENGTH_PAST_DATA:
      return VOLUME_FAULT_TOO_LARGE;
    case FV_FAULT::HEADER_LENGTH:
      return VOLUME_FAULT_HEADER_LENGTH;
    case FV_FAULT::HEADER_CHECKSUM:
      return VOLUME_FAULT_CHECKSUM;
    default:
      return VOLUME_FAULT_LAYOUT;
  }
}

const char *VolumeFaultText(UINT8 Fault) {
  switch (Fault) {
    case VOLUME_FAULT_NONE:
      return "the volume header holds";
    case VOLUME_FAULT_SIGNATURE:
      return "no firmware volume header (no \"_FVH\" signature)";
    case VOLUME_FAULT_HEADER_LENGTH:
      return "the volume header's HeaderLength does not fit a header with a block map inside FvLength";
    case VOLUME_FAULT_CHECKSUM:
      return "the volume header's checksum does not sum to 0";
    case VOLUME_FAULT_TOO_LARGE:
      return "the volume's FvLength exceeds the slot";
    case VOLUME_FAULT_LAYOUT:
      return "the volume header is not an FFS2 volume's (zero vector, file system, revision, block map or extended "
             "header)";
    default:
      return "unknown volume fault";
  }
}

}  // extern "C"
