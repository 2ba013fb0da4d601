// The variable store without cuts: GetVariable's conventions, the names and
// sizes it takes, listing, reclaiming (when asked, when full, and with a
// change folded in), the limits, and what a mount makes of torn records.
// Checked against a plain map of what was set, and CRC-32 against zlib's.
#include <gtest/gtest.h>
#include <zlib.h>

#include "flash/StoreRig.h"
#include "platform-core/flash/Crc32.h"
#include "platform-core/flash/StoreFormat.h"

namespace flash_test {
namespace {

// Exercises a log of variable records on a small modelled flash device, where changes are appended
// and a reclaim moves the live records to the other bank and raises Generation by one. Each store
// test prepares devices of its own, so the order of the tests does not matter. Contents are
// compared with a map of what was set, both through the open store and through a fresh mount of
// the device's bytes, which shows what was really written. The count of flash operations shows
// whether a refused call wrote anything.
TEST(StoreCrc32, AgreesWithZlibWholeAndInPieces) {
  std::mt19937 Random(3);
  for (uint32_t Length : {0u, 1u, 3u, 40u, 255u, 4096u, 10007u}) {
    const std::vector<uint8_t> Data = Bytes(Length, Length);
    const uint32_t Whole = Crc32Update(0, Data.data(), Length);
    EXPECT_EQ(Whole, crc32(0, Data.data(), Length)) << Length;
    // Split lies below Length, and length 0 is set apart because a remainder by 0 is undefined.
    const uint32_t Split = Length == 0 ? 0 : Random() % Length;
    // The checksum of the first piece is passed in as the start for the second, so data can be
    // summed piece by piece without one buffer for all of it.
    EXPECT_EQ(Crc32Update(Crc32Update(0, Data.data(), Split), Data.data() + Split, Length - Split), Whole);
  }
}

TEST(VariableStore, MountsOnlyWhatIsAStore) {
  FlashRig Erased(std::vector<uint8_t>(kDeviceSize, 0xFF));
  VARIABLE_STORE Store;
  EXPECT_EQ(OpenStore(Erased, &Store), EFI_NOT_FOUND) << "never formatted";
  // Bytes that are neither erased nor a store count as damage, which is told apart from a device
  // never formatted.
  FlashRig Garbage(Bytes(kDeviceSize, 9));
  EXPECT_EQ(OpenStore(Garbage, &Store), EFI_VOLUME_CORRUPTED);
  const FLASH_DEVICE *D = Erased.Device();
  EXPECT_EQ(StoreMount(&Store, D, kStoreOffset + 1, kStoreBank), EFI_INVALID_PARAMETER) << "not on a block";
  EXPECT_EQ(StoreMount(&Store, D, kStoreOffset, 0x1000), EFI_INVALID_PARAMETER) << "smaller than a record";
  // One bank would just fit, from 0xE000 to 0x10000. The store needs a second behind it, which
  // would end at 0x12000.
  EXPECT_EQ(StoreMount(&Store, D, kDeviceSize - kStoreBank, kStoreBank), EFI_INVALID_PARAMETER) << "past the end";

  FlashRig Rig(FormattedDevice());
  ASSERT_EQ(OpenStore(Rig, &Store), EFI_SUCCESS);
  EXPECT_EQ(Store.Generation, 1u);
  EXPECT_EQ(Store.FreeOffset, STORE_FIRST_RECORD);
  EXPECT_FALSE(Store.TailDirty);
  EXPECT_TRUE(ReadAll(Store).empty());
}

TEST(VariableStore, ReadsAsGetVariableDoes) {
  FlashRig Rig(FormattedDevice());
  VARIABLE_STORE Store;
  ASSERT_EQ(OpenStore(Rig, &Store), EFI_SUCCESS);
  const std::vector<uint8_t> Value = Bytes(300, 1);
  ASSERT_EQ(Set(&Store, u"CapsuleUpdateData", Value, kVendorA, 0x7), EFI_SUCCESS);

  std::vector<uint8_t> Out(300);
  UINT32 Size = 299, Attributes = 0;
  // 299 is one byte short: the call fails but leaves the needed 300 in Size, which the calls below
  // then pass in.
  EXPECT_EQ(StoreGet(&Store, u"CapsuleUpdateData", &kVendorA, &Attributes, &Size, Out.data()), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 300u);
  // Size is now large enough, so a null buffer is an error and not a question about the size.
  EXPECT_EQ(StoreGet(&Store, u"CapsuleUpdateData", &kVendorA, &Attributes, &Size, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(StoreGet(&Store, u"CapsuleUpdateData", &kVendorA, nullptr, &Size, Out.data()), EFI_SUCCESS);
  EXPECT_EQ(StoreGet(&Store, u"CapsuleUpdateData", &kVendorA, &Attributes, &Size, Out.data()), EFI_SUCCESS);
  EXPECT_EQ(Out, Value);
  EXPECT_EQ(Attributes, 0x7u);
  // Another vendor, a longer or shorter name: other variables.
  EXPECT_EQ(StoreGet(&Store, u"CapsuleUpdateData", &kVendorB, nullptr, &Size, Out.data()), EFI_NOT_FOUND);
  // Names are compared whole; a match on the shared beginning would find the stored variable here.
  EXPECT_EQ(StoreGet(&Store, u"CapsuleUpdateDat", &kVendorA, nullptr, &Size, Out.data()), EFI_NOT_FOUND);
  EXPECT_EQ(StoreGet(&Store, u"CapsuleUpdateDataX", &kVendorA, nullptr, &Size, Out.data()), EFI_NOT_FOUND);
  EXPECT_EQ(StoreGet(&Store, nullptr, &kVendorA, nullptr, &Size, Out.data()), EFI_INVALID_PARAMETER);
  EXPECT_EQ(StoreGet(&Store, u"CapsuleUpdateData", nullptr, nullptr, &Size, Out.data()), EFI_INVALID_PARAMETER);
  EXPECT_EQ(StoreGet(&Store, u"CapsuleUpdateData", &kVendorA, nullptr, nullptr, Out.data()), EFI_INVALID_PARAMETER);
}

TEST(VariableStore, RefusesNamesAndSizesOutsideItsLimitsAndWritesNothing) {
  FlashRig Rig(FormattedDevice());
  VARIABLE_STORE Store;
  ASSERT_EQ(OpenStore(Rig, &Store), EFI_SUCCESS);
  const uint32_t Before = Rig.Model().Operations();
  // 127 characters and the terminator make 256 bytes; one character more is refused.
  const std::u16string Longest(127, u'n'), TooLong(128, u'n');
  EXPECT_EQ(Set(&Store, Longest, Bytes(STORE_MAX_DATA_BYTES, 2)), EFI_SUCCESS);
  const uint32_t Taken = Rig.Model().Operations();
  EXPECT_GT(Taken, Before);
  EXPECT_EQ(Set(&Store, TooLong, {1}), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Set(&Store, u"", {1}), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Set(&Store, u"Big", Bytes(STORE_MAX_DATA_BYTES + 1, 2)), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Set(&Store, u"Empty", {}), EFI_INVALID_PARAMETER) << "a delete is StoreDelete";
  EXPECT_EQ(StoreSet(&Store, u"Null", &kVendorA, 0, nullptr, 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Delete(&Store, u"Absent"), EFI_NOT_FOUND);
  // Setting the value already held succeeds without a new record, which saves both flash wear and
  // room in the log.
  EXPECT_EQ(Set(&Store, Longest, Bytes(STORE_MAX_DATA_BYTES, 2)), EFI_SUCCESS) << "the value it holds";
  EXPECT_EQ(Rig.Model().Operations(), Taken) << "none of these wrote";
}

TEST(VariableStore, ListsEachLiveVariableOnceInTheOrderOfItsRecord) {
  FlashRig Rig(FormattedDevice());
  VARIABLE_STORE Store;
  ASSERT_EQ(OpenStore(Rig, &Store), EFI_SUCCESS);
  ASSERT_EQ(Set(&Store, u"One", {1}), EFI_SUCCESS);
  ASSERT_EQ(Set(&Store, u"Two", {2}), EFI_SUCCESS);
  ASSERT_EQ(Set(&Store, u"Two", {2}, kVendorB), EFI_SUCCESS);
  ASSERT_EQ(Set(&Store, u"One", {11}), EFI_SUCCESS);
  ASSERT_EQ(Delete(&Store, u"Two"), EFI_SUCCESS);
  std::vector<std::pair<std::u16string, uint32_t>> Listed;
  UINT32 Cursor = 0;
  STORE_VARIABLE V;
  while (StoreNextVariable(&Store, &Cursor, &V) == EFI_SUCCESS) {
    Listed.push_back({V.Name, V.VendorGuid.Data4[7]});
    // NameBytes counts the terminator too: "One" gives (3 + 1) * 2 = 8.
    EXPECT_EQ(V.NameBytes, (std::u16string(V.Name).size() + 1) * 2);
    EXPECT_EQ(V.DataBytes, 1u);
  }
  // The second "One" outdates the first, and the deletion removes kVendorA's "Two". That leaves
  // kVendorB's "Two", whose record is older than the new "One", so "One" comes last although it
  // was set first.
  const std::vector<std::pair<std::u16string, uint32_t>> Expected = {{u"Two", 0xBC}, {u"One", 0xBB}};
  EXPECT_EQ(Listed, Expected);
  EXPECT_EQ(StoreNextVariable(&Store, &Cursor, &V), EFI_NOT_FOUND);
}

// A plain map of what was set, held against the store (mounted afresh after
// every step too) over random sets, deletes and reclaims, with banks small
// enough that the log fills and reclaims itself many times.
TEST(VariableStore, AgreesWithAMapOverRandomOperations) {
  FlashRig Rig(FormattedDevice());
  VARIABLE_STORE Store;
  ASSERT_EQ(OpenStore(Rig, &Store), EFI_SUCCESS);
  std::mt19937 Random(21);
  const std::u16string Names[] = {u"A", u"Bee", u"CapsuleUpdateData", u"FirmwareSlots", u"Long name of a variable"};
  Variables Expected;
  uint32_t Generation = Store.Generation;
  for (int Step = 0; Step < 600; Step++) {
    const std::u16string &Name = Names[Random() % 5];
    const EFI_GUID &Guid = Random() % 3 ? kVendorA : kVendorB;
    const VariableKey Key = KeyOf(Name, Guid);
    switch (Random() % 6) {
      case 0:
        // The map's erase returns 0 for an absent key, so it also predicts the status of the
        // delete.
        EXPECT_EQ(Delete(&Store, Name, Guid), Expected.erase(Key) ? EFI_SUCCESS : EFI_NOT_FOUND);
        break;
      case 1:
        ASSERT_EQ(StoreReclaim(&Store), EFI_SUCCESS);
        break;
      default: {
        const std::vector<uint8_t> Data = Bytes(1 + Random() % (Random() % 8 ? 200 : 1500), Step);
        const uint32_t Attributes = Random() % 8;
        ASSERT_EQ(Set(&Store, Name, Data, Guid, Attributes), EFI_SUCCESS) << Step;
        Expected[Key] = {Attributes, Data};
      }
    }
    ASSERT_EQ(ReadAll(Store), Expected) << Step;
    // The open store could be right from its own fields alone; mounting a copy of the bytes shows
    // that the flash agrees.
    ASSERT_EQ(Remount(Rig.Bytes()), Expected) << Step;
    EXPECT_LE(StoreLiveBytes(&Store), kStoreBank);
  }
  EXPECT_GT(Store.Generation, Generation + 50) << "the log filled and was reclaimed";
  EXPECT_EQ(Rig.Model().BitsRaised(), 0u) << "every program fell on erased bytes";
}

TEST(VariableStore, FullRefusesWhatWouldNotFitAndReplacesInPlaceWhatWould) {
  FlashRig Rig(FormattedDevice());
  VARIABLE_STORE Store;
  ASSERT_EQ(OpenStore(Rig, &Store), EFI_SUCCESS);
  // Each 2000-byte value takes 2056 bytes; a bank of 8 KiB holds three of them.
  for (const char16_t *Name : {u"X", u"Y", u"Z"}) {
    ASSERT_EQ(Set(&Store, Name, Bytes(2000, Name[0])), EFI_SUCCESS);
  }
  const uint32_t Before = Rig.Model().Operations();
  // A reclaim could not help, as X, Y and Z are all live. The data of four values alone takes 8000
  // of the bank's 8192 bytes, and the 192 left are too few for the bank's header and the records'
  // headers and names.
  EXPECT_EQ(Set(&Store, u"W", Bytes(2000, 1)), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Rig.Model().Operations(), Before) << "refused before anything was written";
  // A new value for Z fits only in place of the old: a reclaim with the change folded in.
  const uint32_t Generation = Store.Generation;
  ASSERT_EQ(Set(&Store, u"Z", Bytes(2000, 99)), EFI_SUCCESS);
  EXPECT_EQ(Store.Generation, Generation + 1);
  ASSERT_EQ(Delete(&Store, u"X"), EFI_SUCCESS);
  const Variables Expected = {{KeyOf(u"Y", kVendorA), {7, Bytes(2000, 'Y')}},
                              {KeyOf(u"Z", kVendorA), {7, Bytes(2000, 99)}}};
  EXPECT_EQ(ReadAll(Store), Expected);
  EXPECT_EQ(Remount(Rig.Bytes()), Expected);
}

TEST(VariableStore, SkipsATornRecordAndReclaimsADirtyTailBeforeItsNextRecord) {
  FlashRig Rig(FormattedDevice());
  VARIABLE_STORE Store;
  ASSERT_EQ(OpenStore(Rig, &Store), EFI_SUCCESS);
  ASSERT_EQ(Set(&Store, u"Kept", {1, 2, 3}), EFI_SUCCESS);
  const uint32_t Torn = Store.FreeOffset;
  ASSERT_EQ(Set(&Store, u"Torn", Bytes(100, 4)), EFI_SUCCESS);
  ASSERT_EQ(Set(&Store, u"After", {5}), EFI_SUCCESS);
  const uint32_t Garbage = Store.FreeOffset + 64;
  std::vector<uint8_t> Image = Rig.Bytes();
  // Only the body is damaged. The record's header still gives its length, so the mount can step
  // over it and find "After".
  Image[kStoreOffset + Torn + sizeof(STORE_RECORD_HEADER) + 50] ^= 0x01;  // a body byte of "Torn"
  // One programmed byte beyond the last record is enough to make the tail dirty, although no
  // record starts there.
  Image[kStoreOffset + Garbage] = 0x00;                                   // a byte past the log

  FlashRig After(Image);
  ASSERT_EQ(OpenStore(After, &Store), EFI_SUCCESS);
  EXPECT_EQ(Store.TornRecords, 1u);
  EXPECT_TRUE(Store.TailDirty);
  const Variables Expected = {{KeyOf(u"Kept", kVendorA), {7, {1, 2, 3}}}, {KeyOf(u"After", kVendorA), {7, {5}}}};
  EXPECT_EQ(ReadAll(Store), Expected);
  const uint32_t Generation = Store.Generation;
  // Appending could program over a byte that is no longer erased, so the live records first move
  // to a fresh bank.
  ASSERT_EQ(Set(&Store, u"New", {6}), EFI_SUCCESS);
  EXPECT_EQ(Store.Generation, Generation + 1) << "the write reclaimed first";
  Variables Now = Expected;
  Now[KeyOf(u"New", kVendorA)] = {7, {6}};
  EXPECT_EQ(Remount(After.Bytes()), Now);
  FlashRig Clean(After.Bytes());
  ASSERT_EQ(OpenStore(Clean, &Store), EFI_SUCCESS);
  EXPECT_FALSE(Store.TailDirty);
  // The reclaim copied live records only, so the torn one is no longer there to be counted.
  EXPECT_EQ(Store.TornRecords, 0u);
}

}  // namespace
}  // namespace flash_test
