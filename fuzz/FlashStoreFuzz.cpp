// The variable store, the slot's volume-header judge and the key record on
// hostile flash bytes: a store of random bytes, or a good store spoiled here
// and there (its CRCs renewed or not), must be refused or mounted; once
// mounted, every variable it lists reads back at its listed size, once, and
// a set and a delete must work and leave every other variable as it was.
// The board reads its flash with this code, and `capsule-board show` reads
// any file with it.
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform-core/flash/BootKeyRecord.h"
#include "platform-core/flash/Crc32.h"
#include "platform-core/flash/StoreFormat.h"
#include "platform-core/flash/VariableStore.h"
#include "platform-core/flash/VolumeHeader.h"
#include "tools/capsule-board/FlashImage.h"

namespace {

constexpr uint32_t kBank = 0x2000;
constexpr uint32_t kDevice = 4 * kBank;
constexpr EFI_GUID kVendor = {0x0F0F0F0F, 0x1111, 0x2222, {3, 3, 3, 3, 3, 3, 3, 3}};

void Require(bool Holds) {
  if (!Holds) {
    __builtin_trap();
  }
}

using Listing = std::map<std::pair<std::u16string, std::string>, std::vector<uint8_t>>;

// Every variable listed, read back; traps when a read disagrees with the list.
Listing ReadAll(const VARIABLE_STORE &Store) {
  Listing All;
  UINT32 Cursor = 0;
  STORE_VARIABLE V;
  while (StoreNextVariable(&Store, &Cursor, &V) == EFI_SUCCESS) {
    std::vector<uint8_t> Data(V.DataBytes);
    UINT32 Bytes = V.DataBytes;
    Require(StoreGet(&Store, V.Name, &V.VendorGuid, nullptr, &Bytes, Data.data()) == EFI_SUCCESS);
    Require(Bytes == V.DataBytes);
    const auto Key = std::make_pair(std::u16string(V.Name), std::string(reinterpret_cast<char *>(&V.VendorGuid), 16));
    Require(All.emplace(Key, Data).second);
  }
  return All;
}

// A store with a few variables, some replaced and deleted.
std::vector<uint8_t> GoodStore() {
  std::vector<uint8_t> Image(kDevice, 0xFF);
  tools::ImageFlash Flash(&Image, true);
  VARIABLE_STORE Store;
  Require(StoreFormat(&Store, Flash.Device(), 0, kBank) == EFI_SUCCESS);
  const std::vector<uint8_t> Data(300, 0x5A);
  for (const char16_t *Name : {u"A", u"Bee", u"CapsuleUpdateData", u"A"}) {
    Require(StoreSet(&Store, Name, &kVendor, 7, Data.data(), 1 + Name[0] % 200) == EFI_SUCCESS);
  }
  Require(StoreDelete(&Store, u"Bee", &kVendor) == EFI_SUCCESS);
  return Image;
}

// Renews the CRCs of every header with a record's signature in both banks,
// so that spoiled fields get past them.
void Reseal(std::vector<uint8_t> &Image) {
  for (uint32_t Bank = 0; Bank < 2; Bank++) {
    uint8_t *B = Image.data() + Bank * kBank;
    STORE_BANK_HEADER H;
    std::memcpy(&H, B, sizeof(H));
    H.Crc = Crc32Update(0, &H, OFFSET_OF(STORE_BANK_HEADER, Crc));
    std::memcpy(B, &H, sizeof(H));
    for (uint32_t At = STORE_FIRST_RECORD; At + sizeof(STORE_RECORD_HEADER) <= kBank; At += STORE_RECORD_ALIGNMENT) {
      STORE_RECORD_HEADER R;
      std::memcpy(&R, B + At, sizeof(R));
      if (R.Signature != STORE_RECORD_SIGNATURE) {
        continue;
      }
      const uint32_t Body = R.NameBytes + R.DataBytes;
      if (Body <= kBank - At - sizeof(R)) {
        R.BodyCrc = Crc32Update(0, B + At + sizeof(R), Body);
      }
      R.HeaderCrc = Crc32Update(0, &R, OFFSET_OF(STORE_RECORD_HEADER, HeaderCrc));
      std::memcpy(B + At, &R, sizeof(R));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  UINT64 Length;
  (void)VolumeHeaderFault(Data, Size, 0x100000, &Length);
  if (Size >= sizeof(BOOT_KEY_RECORD)) {
    BOOT_KEY_RECORD Record;
    std::memcpy(&Record, Data, sizeof(Record));
    (void)BootKeyRecordCheck(&Record);
  }
  if (Size == 0) {
    return 0;
  }

  std::vector<uint8_t> Image;
  if (Data[0] % 3 == 0) {
    Image.assign(kDevice, 0xFF);
    for (size_t I = 1; I < Size && I - 1 < 2 * kBank; I++) {
      Image[I - 1] = Data[I];
    }
  } else {
    Image = GoodStore();
    for (size_t I = 1; I + 2 < Size; I += 3) {
      Image[(Data[I] | (Data[I + 1] << 8)) % (2 * kBank)] ^= Data[I + 2];
    }
    if (Data[0] % 3 == 2) {
      Reseal(Image);
    }
  }

  tools::ImageFlash Flash(&Image, true);
  VARIABLE_STORE Store;
  const EFI_STATUS Mounted = StoreMount(&Store, Flash.Device(), 0, kBank);
  if (Mounted != EFI_SUCCESS) {
    Require(Mounted == EFI_NOT_FOUND || Mounted == EFI_VOLUME_CORRUPTED);
    return 0;
  }
  Require(Store.FreeOffset >= STORE_FIRST_RECORD && Store.FreeOffset <= kBank);
  Listing Before = ReadAll(Store);

  // A write works on whatever mounted, and keeps every other variable.
  const uint8_t Probe[5] = {1, 2, 3, 4, 5};
  const EFI_STATUS Set = StoreSet(&Store, u"FuzzProbe", &kVendor, 7, Probe, sizeof(Probe));
  Require(Set == EFI_SUCCESS || Set == EFI_OUT_OF_RESOURCES);
  if (Set == EFI_SUCCESS) {
    Before[{u"FuzzProbe", std::string(reinterpret_cast<const char *>(&kVendor), 16)}].assign(Probe, Probe + 5);
  }
  VARIABLE_STORE Again;
  Require(StoreMount(&Again, Flash.Device(), 0, kBank) == EFI_SUCCESS);
  Require(ReadAll(Again) == Before);
  if (!Before.empty()) {
    const auto &[Key, Value] = *Before.begin();
    EFI_GUID Guid;
    std::memcpy(&Guid, Key.second.data(), sizeof(Guid));
    const EFI_STATUS Deleted = StoreDelete(&Again, Key.first.c_str(), &Guid);
    Require(Deleted == EFI_SUCCESS || Deleted == EFI_OUT_OF_RESOURCES);
    if (Deleted == EFI_SUCCESS) {
      Before.erase(Before.begin());
    }
    Require(StoreMount(&Again, Flash.Device(), 0, kBank) == EFI_SUCCESS);
    Require(ReadAll(Again) == Before);
  }
  return 0;
}
