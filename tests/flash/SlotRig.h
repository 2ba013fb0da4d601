// The board's whole flash on the model: a formatted store with the first
// slot state, a volume in slot A and a boot block of known bytes; and the
// volumes to put in slots, made by the host's volume builder.
#pragma once

#include <openssl/sha.h>

#include "flash/FlashRig.h"
#include "host/firmware/FirmwareVolume.h"
#include "platform-core/flash/FlashMap.h"
#include "platform-core/flash/SlotCheck.h"

namespace flash_test {

// An FFS2 volume of Size bytes (whole 4 KiB blocks) holding one raw file of
// Payload random bytes, the rest erased.
inline std::vector<uint8_t> MakeVolume(uint32_t Size, uint32_t Payload, uint32_t Seed) {
  std::mt19937 Random(Seed);
  std::vector<uint8_t> Body(Payload);
  for (uint8_t &B : Body) {
    B = static_cast<uint8_t>(Random());
  }
  const EFI_GUID Name = {Seed, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};
  std::vector<uint8_t> Volume;
  std::string Error;
  EXPECT_TRUE(host::BuildVolume({{host::BuildFfsFile(Name, host::kFvFileTypeRaw, Body), 8}}, Size, &Volume, &Error))
      << Error;
  return Volume;
}

inline std::vector<uint8_t> Sha256(const uint8_t *Data, size_t Length) {
  std::vector<uint8_t> Digest(SHA256_DIGEST_LENGTH);
  SHA256(Data, Length, Digest.data());
  return Digest;
}

// A flash as a freshly made board's: slot A holding VolumeA and active, slot
// B erased, the store formatted with the first state, a boot block of random bytes.
inline std::vector<uint8_t> BoardFlash(const std::vector<uint8_t> &VolumeA) {
  std::vector<uint8_t> Image(FLASH_SIZE, 0xFF);
  std::mt19937 Random(77);
  for (uint32_t I = FLASH_BOOT_BLOCK_OFFSET; I < FLASH_SIZE; I++) {
    Image[I] = static_cast<uint8_t>(Random());
  }
  std::copy(VolumeA.begin(), VolumeA.end(), Image.begin() + FLASH_SLOT_A_OFFSET);
  FlashRig Rig(Image);
  VARIABLE_STORE Store;
  SLOT_STATE State;
  SlotStateInitial(&State);
  EXPECT_EQ(StoreFormat(&Store, Rig.Device(), FLASH_STORE_OFFSET, FLASH_STORE_BANK_SIZE), EFI_SUCCESS);
  EXPECT_EQ(SlotStateWrite(&Store, &State), EFI_SUCCESS);
  return Rig.Bytes();
}

// The store of the board's map on Rig, mounted, and the state it holds;
// false (the test failed) when either is missing.
inline bool OpenBoard(FlashRig &Rig, VARIABLE_STORE *Store, SLOT_STATE *State) {
  const EFI_STATUS Mounted = StoreMount(Store, Rig.Device(), FLASH_STORE_OFFSET, FLASH_STORE_BANK_SIZE);
  EXPECT_EQ(Mounted, EFI_SUCCESS);
  const EFI_STATUS Read = Mounted == EFI_SUCCESS ? SlotStateRead(Store, State) : Mounted;
  EXPECT_EQ(Read, EFI_SUCCESS);
  return Read == EFI_SUCCESS;
}

// What the board boots from Image: the slot chosen and its volume's digest;
// Slot -1 when neither slot can be booted. The store must mount and hold a
// state that holds.
struct Boot {
  int Slot = -1;
  bool Fallback = false;
  std::vector<uint8_t> Sha256;
  SLOT_STATE State = {};
};

inline Boot BootFrom(FlashRig &Rig) {
  Boot B;
  VARIABLE_STORE Store;
  OpenBoard(Rig, &Store, &B.State);
  SLOT_VOLUME Volumes[FLASH_SLOT_COUNT];
  for (UINT8 Slot = 0; Slot < FLASH_SLOT_COUNT; Slot++) {
    EXPECT_EQ(SlotCheck(Rig.Device(), Slot, &Volumes[Slot]), EFI_SUCCESS);
  }
  const SLOT_CHOICE Choice = SlotChooseBoot(&B.State, Volumes);
  if (Choice.Found) {
    B.Slot = Choice.Slot;
    B.Fallback = Choice.Fallback;
    B.Sha256.assign(Volumes[Choice.Slot].Sha256, Volumes[Choice.Slot].Sha256 + 32);
  }
  return B;
}

}  // namespace flash_test
