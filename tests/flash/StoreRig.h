// The variable store on the driver and the host model: a small device whose
// store banks are kStoreBank bytes (two erase blocks, so reclaims come
// often) or the board's map, a few variable names, and mounting a copy of a
// device's bytes as the boot after a cut would.
#pragma once

#include "flash/FlashRig.h"

namespace flash_test {

constexpr uint32_t kDeviceSize = 0x10000;
constexpr uint32_t kStoreOffset = 0x4000;
constexpr uint32_t kStoreBank = 0x2000;

constexpr EFI_GUID kVendorA = {0x11111111, 0x2222, 0x3333, {0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB}};
constexpr EFI_GUID kVendorB = {0x11111111, 0x2222, 0x3333, {0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBC}};

inline std::vector<uint8_t> Bytes(size_t Length, uint32_t Seed) {
  std::mt19937 Random(Seed);
  std::vector<uint8_t> B(Length);
  for (uint8_t &X : B) {
    X = static_cast<uint8_t>(Random());
  }
  return B;
}

// A store on Rig at kStoreOffset; Format makes it, else it is mounted.
inline EFI_STATUS OpenStore(FlashRig &Rig, VARIABLE_STORE *Store, bool Format = false) {
  return Format ? StoreFormat(Store, Rig.Device(), kStoreOffset, kStoreBank)
                : StoreMount(Store, Rig.Device(), kStoreOffset, kStoreBank);
}

// The device bytes of a store just formatted.
inline std::vector<uint8_t> FormattedDevice() {
  FlashRig Rig(std::vector<uint8_t>(kDeviceSize, 0xFF));
  VARIABLE_STORE Store;
  EXPECT_EQ(OpenStore(Rig, &Store, true), EFI_SUCCESS);
  return Rig.Bytes();
}

inline EFI_STATUS Set(VARIABLE_STORE *Store, const std::u16string &Name, const std::vector<uint8_t> &Data,
                      const EFI_GUID &Guid = kVendorA, uint32_t Attributes = 7) {
  return StoreSet(Store, Name.c_str(), &Guid, Attributes, Data.data(), static_cast<UINT32>(Data.size()));
}

inline EFI_STATUS Delete(VARIABLE_STORE *Store, const std::u16string &Name, const EFI_GUID &Guid = kVendorA) {
  return StoreDelete(Store, Name.c_str(), &Guid);
}

// What a board finds after a power cut: Image mounted afresh, read whole.
// The mount must succeed.
inline Variables Remount(const std::vector<uint8_t> &Image) {
  FlashRig Rig(Image);
  VARIABLE_STORE Store;
  EXPECT_EQ(OpenStore(Rig, &Store), EFI_SUCCESS);
  return ReadAll(Store);
}

}  // namespace flash_test
