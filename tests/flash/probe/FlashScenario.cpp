#include "tests/flash/probe/FlashScenario.h"

#include "platform-core/flash/FlashMap.h"
#include "platform-core/flash/SlotCheck.h"

namespace {

constexpr EFI_GUID PROBE_GUID = {0x5EC7A210, 0x6A1B, 0x4C3D, {0x8E, 0x9F, 0x10, 0x21, 0x32, 0x43, 0x54, 0x65}};
constexpr UINT32 VOLUME_BYTES = 0x3000;
constexpr UINT32 VOLUME_DATA_END = 0x2200;  // the last 3.5 KiB erased: windows the slot write skips

// The slot's volume: an FFS2 header of 72 bytes (its block map three blocks
// of 4 KiB and the terminator), then one raw file of a pattern up to
// VOLUME_DATA_END, then erased free space.
VOID MakeVolume(UINT8 *V) {
  for (UINT32 I = 0; I < VOLUME_BYTES; I++) {
    V[I] = I < VOLUME_DATA_END ? static_cast<UINT8>(I * 31 + 7) : 0xFF;
  }
  for (UINT32 I = 0; I < 72; I++) {
    V[I] = 0;
  }
  const UINT32 Words[] = {VOLUME_BYTES, 0, SignatureOf('_', 'F', 'V', 'H'), 0x0004FEFF, 72};
  for (UINT32 W = 0; W < 5; W++) {  // FvLength (8 bytes), signature, attributes, HeaderLength
    for (UINT32 B = 0; B < 4; B++) {
      V[32 + 4 * W + B] = static_cast<UINT8>(Words[W] >> (8 * B));
    }
  }
  const UINT8 FFS2[16] = {0x78, 0xE5, 0x8C, 0x8C, 0x3D, 0x8A, 0x1C, 0x4F,
                          0x99, 0x35, 0x89, 0x61, 0x85, 0xC3, 0x2D, 0xD3};  // the file system's GUID
  for (UINT32 I = 0; I < 16; I++) {
    V[16 + I] = FFS2[I];
  }
  V[55] = 2;     // revision
  V[56] = 3;     // block map: 3 blocks ...
  V[61] = 0x10;  // ... of 0x1000 bytes, then {0, 0}
  UINT32 Sum = 0;
  for (UINT32 I = 0; I < 72; I += 2) {
    Sum += V[I] | (V[I + 1] << 8);
  }
  const UINT32 Checksum = (0x10000 - (Sum & 0xFFFF)) & 0xFFFF;
  V[50] = static_cast<UINT8>(Checksum);
  V[51] = static_cast<UINT8>(Checksum >> 8);
  // The file's header at 72: name, header checksum, 0xAA (no data
  // checksum), raw, no attributes, its 24-bit size, and the state of a
  // valid file under erase polarity 1 (header and data valid: ~0x07).
  UINT8 *File = V + 72;
  constexpr UINT32 FILE_BYTES = VOLUME_DATA_END - 72;
  static_assert(FILE_BYTES % 8 == 0, "the free space starts 8-byte aligned");
  for (UINT32 I = 0; I < 16; I++) {
    File[I] = static_cast<UINT8>(0x40 + I);
  }
  File[17] = 0xAA;
  File[18] = 0x01;
  File[19] = 0;
  File[20] = static_cast<UINT8>(FILE_BYTES);
  File[21] = static_cast<UINT8>(FILE_BYTES >> 8);
  File[22] = static_cast<UINT8>(FILE_BYTES >> 16);
  File[23] = 0xF8;
  UINT8 HeaderSum = 0;
  for (UINT32 I = 0; I < 23; I++) {
    HeaderSum = static_cast<UINT8>(HeaderSum + (I == 16 || I == 17 ? 0 : File[I]));
  }
  File[16] = static_cast<UINT8>(0x100 - HeaderSum);
}

UINT8 Volume[VOLUME_BYTES];
UINT8 Data[600];

}  // namespace

extern "C" {

EFI_STATUS FlashScenarioRun(const FLASH_DEVICE *Flash, const UINT8 *Mapped) {
  VARIABLE_STORE Store;
  SLOT_STATE State;
  SlotStateInitial(&State);
  for (UINT32 I = 0; I < sizeof(Data); I++) {
    Data[I] = static_cast<UINT8>(I ^ 0x5A);
  }
  MakeVolume(Volume);
  EFI_STATUS Status = StoreFormat(&Store, Flash, FLASH_STORE_OFFSET, FLASH_STORE_BANK_SIZE);
  if (!EFI_ERROR(Status)) {
    Status = SlotStateWrite(&Store, &State);
  }
  if (!EFI_ERROR(Status)) {
    Status = StoreSet(&Store, u"ProbeOne", &PROBE_GUID, 7, Data, sizeof(Data));
  }
  if (!EFI_ERROR(Status)) {
    Status = StoreSet(&Store, u"ProbeTwo", &PROBE_GUID, 7, Data, 8);
  }
  if (!EFI_ERROR(Status)) {
    Status = StoreDelete(&Store, u"ProbeOne", &PROBE_GUID);
  }
  if (!EFI_ERROR(Status)) {
    Status = StoreReclaim(&Store);
  }
  if (!EFI_ERROR(Status)) {
    Status = SlotSwitch(&Store, &State, Volume, VOLUME_BYTES);
  }
  if (!EFI_ERROR(Status)) {
    // Slot B's first 600 bytes into the reserved room, taken from the flash itself.
    Status = Flash->Program(Flash->Context, FLASH_RESERVED_OFFSET + 0x80, Mapped + FLASH_SLOT_B_OFFSET, 600);
  }
  return Status;
}

}  // extern "C"
