// What the flash tests share: the freestanding driver on the host model of
// QEMU's pflash, with a budget of operations and, at the cut, the operation
// it prevented torn into the model's bytes; and the store's variables read
// whole, to compare with a reference.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "host/pflash/PflashModel.h"
#include "platform-core/flash/PflashDriver.h"
#include "platform-core/flash/VariableStore.h"

namespace flash_test {

// The device and its driver. Budget 0 cuts nothing; with Tear, the
// operation the cut prevented is left half done as the pattern says.
class FlashRig {
 public:
  explicit FlashRig(std::vector<uint8_t> Image, uint32_t Budget = 0, std::optional<host::TearPattern> Tear = {},
                    uint32_t Seed = 1)
      : Model_(std::move(Image)), Tear_(Tear), Random_(Seed) {
    PFLASH_BUS Bus = Model_.Bus();
    Started_ = PflashStart(&Driver_, &Bus, Budget, &FlashRig::OnCut, this);
  }
  FlashRig(const FlashRig &) = delete;
  FlashRig &operator=(const FlashRig &) = delete;

  EFI_STATUS Started() const { return Started_; }
  const FLASH_DEVICE *Device() const { return &Driver_.Device; }
  PFLASH_DRIVER &Driver() { return Driver_; }
  host::PflashModel &Model() { return Model_; }
  const std::vector<uint8_t> &Bytes() const { return Model_.Bytes(); }
  bool Cut() const { return Cut_; }
  // The operation the cut prevented (its data copied).
  const FLASH_OPERATION &Prevented() const { return Prevented_; }

 private:
  static VOID OnCut(VOID *Context, const FLASH_OPERATION *Next) {
    auto *Rig = static_cast<FlashRig *>(Context);
    Rig->Cut_ = true;
    Rig->Prevented_ = *Next;
    if (Next->Data != nullptr) {
      Rig->PreventedData_.assign(Next->Data, Next->Data + Next->Length);
      Rig->Prevented_.Data = Rig->PreventedData_.data();
    }
    if (Rig->Tear_) {
      host::TearOperation(&Rig->Model_.Bytes(), Rig->Prevented_, *Rig->Tear_, Rig->Random_);
    }
  }

  host::PflashModel Model_;
  PFLASH_DRIVER Driver_ = {};
  EFI_STATUS Started_ = EFI_NOT_READY;
  std::optional<host::TearPattern> Tear_;
  std::mt19937 Random_;
  bool Cut_ = false;
  FLASH_OPERATION Prevented_ = {};
  std::vector<uint8_t> PreventedData_;
};

// A variable's name and vendor, and what it holds.
using VariableKey = std::tuple<std::u16string, std::string>;  // name, GUID bytes
struct VariableValue {
  uint32_t Attributes;
  std::vector<uint8_t> Data;
  bool operator==(const VariableValue &O) const { return Attributes == O.Attributes && Data == O.Data; }
};
using Variables = std::map<VariableKey, VariableValue>;

inline VariableKey KeyOf(const std::u16string &Name, const EFI_GUID &Guid) {
  return {Name, std::string(reinterpret_cast<const char *>(&Guid), sizeof(Guid))};
}

// Every variable the store lists, read back with StoreGet; a failure fails
// the calling test.
inline Variables ReadAll(const VARIABLE_STORE &Store) {
  Variables All;
  UINT32 Cursor = 0;
  STORE_VARIABLE V;
  while (StoreNextVariable(&Store, &Cursor, &V) == EFI_SUCCESS) {
    std::vector<uint8_t> Data(V.DataBytes);
    UINT32 Bytes = V.DataBytes, Attributes = 0;
    EXPECT_EQ(StoreGet(&Store, V.Name, &V.VendorGuid, &Attributes, &Bytes, Data.data()), EFI_SUCCESS);
    const std::u16string Name(V.Name);
    EXPECT_EQ(All.count(KeyOf(Name, V.VendorGuid)), 0u) << "a variable listed twice";
    All[KeyOf(Name, V.VendorGuid)] = {Attributes, Data};
  }
  return All;
}

}  // namespace flash_test
