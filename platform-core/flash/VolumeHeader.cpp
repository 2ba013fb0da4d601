#include "platform-core/flash/VolumeHeader.h"

namespace {

constexpr UINT32 OFFSET_FV_LENGTH = 32;
constexpr UINT32 OFFSET_SIGNATURE = 40;
constexpr UINT32 OFFSET_HEADER_LENGTH = 48;
constexpr UINT32 BLOCK_MAP_ENTRY_BYTES = 8;
constexpr UINT32 FV_SIGNATURE = SignatureOf('_', 'F', 'V', 'H');

UINT32 Little(const UINT8 *At, UINT32 Bytes) {
  UINT32 Value = 0;
  for (UINT32 I = Bytes; I-- > 0;) {
    Value = (Value << 8) | At[I];
  }
  return Value;
}

}  // namespace

extern "C" {

UINT8 VolumeHeaderFault(const UINT8 *Volume, UINT64 Available, UINT64 Room, UINT64 *FvLength) {
  *FvLength = 0;
  if (Available < VOLUME_HEADER_FIXED_BYTES || Little(Volume + OFFSET_SIGNATURE, 4) != FV_SIGNATURE) {
    return VOLUME_FAULT_SIGNATURE;
  }
  const UINT64 Length =
      Little(Volume + OFFSET_FV_LENGTH, 4) | (static_cast<UINT64>(Little(Volume + OFFSET_FV_LENGTH + 4, 4)) << 32);
  *FvLength = Length;
  const UINT32 HeaderLength = Little(Volume + OFFSET_HEADER_LENGTH, 2);
  if (HeaderLength < VOLUME_HEADER_MINIMUM_BYTES || HeaderLength % BLOCK_MAP_ENTRY_BYTES != 0 ||
      HeaderLength > Length || HeaderLength > Available) {
    return VOLUME_FAULT_HEADER_LENGTH;
  }
  UINT32 Sum = 0;
  for (UINT32 I = 0; I < HeaderLength; I += 2) {
    Sum += Little(Volume + I, 2);
  }
  if ((Sum & 0xFFFF) != 0) {
    return VOLUME_FAULT_CHECKSUM;
  }
  return Length > Room ? VOLUME_FAULT_TOO_LARGE : VOLUME_FAULT_NONE;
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
    default:
      return "unknown volume fault";
  }
}

}  // extern "C"
