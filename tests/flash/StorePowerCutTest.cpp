// The store under power cuts: an action cut after every number of
// operations it takes, with the operation the cut prevented left undone or
// torn three ways, must leave a store that mounts and holds the variables
// from before the action or from after it, and that takes the next write.
// Then random sequences of operations with cuts at random points, held
// against a map of what was set.
#include <gtest/gtest.h>

#include <functional>

#include "flash/StoreRig.h"

namespace flash_test {
namespace {

using Action = std::function<EFI_STATUS(VARIABLE_STORE *)>;

const std::optional<host::TearPattern> kTears[] = {std::nullopt, host::TearPattern::Prefix, host::TearPattern::Bytes,
                                                   host::TearPattern::Bits};

// The device after Setup on a formatted store.
std::vector<uint8_t> Prepared(const Action &Setup) {
  FlashRig Rig(FormattedDevice());
  VARIABLE_STORE Store;
  EXPECT_EQ(OpenStore(Rig, &Store), EFI_SUCCESS);
  EXPECT_EQ(Setup(&Store), EFI_SUCCESS);
  return Rig.Bytes();
}

// Runs Act on Start cut after each N of the operations it takes, every tear
// pattern, and checks what a mount finds: Start's variables or those of the
// uncut run. Returns the operations the uncut run took.
uint32_t CutEverywhere(const std::vector<uint8_t> &Start, const Action &Act) {
  const Variables Old = Remount(Start);
  FlashRig Whole(Start);
  VARIABLE_STORE Store;
  EXPECT_EQ(OpenStore(Whole, &Store), EFI_SUCCESS);
  EXPECT_EQ(Act(&Store), EFI_SUCCESS);
  const Variables New = ReadAll(Store);
  EXPECT_NE(Old, New) << "the action changes nothing a cut could lose";
  const uint32_t Operations = Whole.Model().Operations();
  for (uint32_t N = 1; N < Operations; N++) {
    for (const auto &Tear : kTears) {
      FlashRig Rig(Start, N, Tear, N);
      EXPECT_EQ(OpenStore(Rig, &Store), EFI_SUCCESS);
      EXPECT_EQ(Act(&Store), EFI_ABORTED) << "cut after " << N;
      EXPECT_TRUE(Rig.Cut());
      EXPECT_EQ(Rig.Model().BitsRaised(), 0u);

      // The next boot: a mount, the variables, and a write that recovers.
      FlashRig Next(Rig.Bytes());
      if (OpenStore(Next, &Store) != EFI_SUCCESS) {
        ADD_FAILURE() << "no store to mount after a cut after " << N;
        continue;
      }
      Variables Found = ReadAll(Store);
      EXPECT_TRUE(Found == Old || Found == New)
          << "cut after " << N << " of " << Operations << ", tear " << (Tear ? static_cast<int>(*Tear) : -1);
      EXPECT_EQ(Set(&Store, u"NextBoot", {0x42}, kVendorB), EFI_SUCCESS) << "cut after " << N;
      Found[KeyOf(u"NextBoot", kVendorB)] = {7, {0x42}};
      EXPECT_EQ(Remount(Next.Bytes()), Found) << "cut after " << N;
      EXPECT_EQ(Next.Model().BitsRaised(), 0u);
    }
  }
  return Operations;
}

Action Fill(int Count, size_t Bytes) {
  return [=](VARIABLE_STORE *Store) {
    for (int I = 0; I < Count; I++) {
      const EFI_STATUS Status = Set(Store, u"Filler" + std::u16string(1, u'a' + I % 26), flash_test::Bytes(Bytes, I));
      if (EFI_ERROR(Status)) {
        return Status;
      }
    }
    return EFI_SUCCESS;
  };
}

TEST(StorePowerCut, SetLeavesTheOldValueOrTheNew) {
  const std::vector<uint8_t> Start = Prepared([](VARIABLE_STORE *S) { return Set(S, u"Value", Bytes(700, 1)); });
  const uint32_t Operations = CutEverywhere(Start, [](VARIABLE_STORE *S) { return Set(S, u"Value", Bytes(700, 2)); });
  EXPECT_EQ(Operations, 3u) << "a 752-byte record from 0x310 to 0x600: three windows";
}

TEST(StorePowerCut, DeleteLeavesTheVariableOrNone) {
  const std::vector<uint8_t> Start = Prepared([](VARIABLE_STORE *S) { return Fill(3, 100)(S); });
  CutEverywhere(Start, [](VARIABLE_STORE *S) { return Delete(S, u"Fillerb"); });
  // A deletion record across a window's end, so that a cut falls inside it:
  // "Pad" takes 32 to 432, "Gone" 432 to 488, its deletion 488 to 538.
  const std::vector<uint8_t> Straddling = Prepared([](VARIABLE_STORE *S) {
    const EFI_STATUS Status = Set(S, u"Pad", Bytes(352, 3));
    return EFI_ERROR(Status) ? Status : Set(S, u"Gone", {9});
  });
  EXPECT_EQ(CutEverywhere(Straddling, [](VARIABLE_STORE *S) { return Delete(S, u"Gone"); }), 2u);
}

TEST(StorePowerCut, ReclaimLeavesTheVariablesAsTheyWere) {
  // Replaced and deleted records for the reclaim to drop, then the reclaim.
  const std::vector<uint8_t> Start = Prepared([](VARIABLE_STORE *S) {
    EFI_STATUS Status = Fill(6, 300)(S);
    for (int I = 0; I < 3 && !EFI_ERROR(Status); I++) {
      Status = Set(S, u"Fillera", Bytes(500, 50 + I));
    }
    return EFI_ERROR(Status) ? Status : Delete(S, u"Fillerc");
  });
  const Variables Before = Remount(Start);
  // The variables do not change: any cut must leave them all, and the
  // mount's bank either.
  FlashRig Whole(Start);
  VARIABLE_STORE Store;
  ASSERT_EQ(OpenStore(Whole, &Store), EFI_SUCCESS);
  const uint32_t Generation = Store.Generation;
  ASSERT_EQ(StoreReclaim(&Store), EFI_SUCCESS);
  const uint32_t Operations = Whole.Model().Operations();
  EXPECT_EQ(Operations, 2 + 8 + 1u) << "two erases, 2000 bytes of records from 32 (eight windows), the header";
  for (uint32_t N = 1; N < Operations; N++) {
    for (const auto &Tear : kTears) {
      FlashRig Rig(Start, N, Tear, N);
      ASSERT_EQ(OpenStore(Rig, &Store), EFI_SUCCESS);
      EXPECT_EQ(StoreReclaim(&Store), EFI_ABORTED);
      FlashRig Next(Rig.Bytes());
      ASSERT_EQ(OpenStore(Next, &Store), EFI_SUCCESS);
      EXPECT_EQ(Store.Generation, Generation) << "the new bank's header is written last";
      EXPECT_EQ(ReadAll(Store), Before) << "cut after " << N;
      ASSERT_EQ(StoreReclaim(&Store), EFI_SUCCESS);
      EXPECT_EQ(Remount(Next.Bytes()), Before);
    }
  }
}

TEST(StorePowerCut, ASetThatReclaimsLeavesTheOldValueOrTheNew) {
  // A full bank: the new value goes in by a reclaim with the change folded in.
  const std::vector<uint8_t> Start = Prepared(Fill(7, 1000));
  CutEverywhere(Start, [](VARIABLE_STORE *S) { return Set(S, u"Fillerd", Bytes(1200, 77)); });
  // And a delete the same way, on a bank whose tail a cut left dirty.
  FlashRig Dirty(Start, 1, host::TearPattern::Bits);
  VARIABLE_STORE Store;
  ASSERT_EQ(OpenStore(Dirty, &Store), EFI_SUCCESS);
  ASSERT_EQ(Set(&Store, u"Other", Bytes(600, 1)), EFI_ABORTED);
  CutEverywhere(Dirty.Bytes(), [](VARIABLE_STORE *S) { return Delete(S, u"Fillera"); });
}

// Random sets, deletes and reclaims on small banks, each cut after a random
// number of operations; after each cut the store must hold the map's
// variables from before the operation cut off or from after it, and the
// sequence goes on from there on the next boot.
TEST(StorePowerCut, RandomSequencesWithCutsAgreeWithAMap) {
  std::mt19937 Random(5);
  const std::u16string Names[] = {u"A", u"CapsuleUpdateData", u"FirmwareSlots", u"D"};
  for (int Sequence = 0; Sequence < 30; Sequence++) {
    std::vector<uint8_t> Image = FormattedDevice();
    Variables Expected;
    for (int Boot = 0; Boot < 12; Boot++) {
      FlashRig Rig(Image, 1 + Random() % 40, kTears[Random() % 4], Random());
      VARIABLE_STORE Store;
      ASSERT_EQ(OpenStore(Rig, &Store), EFI_SUCCESS);
      ASSERT_EQ(ReadAll(Store), Expected) << "sequence " << Sequence << ", boot " << Boot;
      while (!Rig.Cut()) {
        const std::u16string &Name = Names[Random() % 4];
        Variables After = Expected;
        EFI_STATUS Status;
        switch (Random() % 5) {
          case 0:
            Status = Delete(&Store, Name);
            After.erase(KeyOf(Name, kVendorA));
            break;
          case 1:
            Status = StoreReclaim(&Store);
            break;
          default: {
            const std::vector<uint8_t> Data = Bytes(1 + Random() % 900, Random());
            Status = Set(&Store, Name, Data);
            After[KeyOf(Name, kVendorA)] = {7, Data};
          }
        }
        if (Status == EFI_ABORTED) {
          const Variables Found = Remount(Rig.Bytes());
          ASSERT_TRUE(Found == Expected || Found == After) << "sequence " << Sequence << ", boot " << Boot;
          Expected = Found;
          break;
        }
        ASSERT_TRUE(Status == EFI_SUCCESS || Status == EFI_NOT_FOUND) << Status;
        Expected = After;
      }
      EXPECT_EQ(Rig.Model().BitsRaised(), 0u);
      Image = Rig.Bytes();
    }
  }
}

}  // namespace
}  // namespace flash_test
