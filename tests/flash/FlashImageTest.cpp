// The flash images capsule-board makes and reads: what BuildFlashImage
// writes (read back by the board's own driver on the model and by
// ReadFlashImage), what it refuses, and what ReadFlashImage calls damage and
// what it leaves to the board's own recovery.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "flash/SlotRig.h"
#include "flash/StoreRig.h"
#include "host/scenario/CapsuleSigning.h"
#include "platform-core/flash/BootKeyRecord.h"
#include "tools/capsule-board/FlashImage.h"
#include "tools/capsule-board/FlashReport.h"

namespace flash_test {
namespace {

// A stand-in for mkrom's ROM: random bytes, the key record's block erased.
std::vector<uint8_t> Rom() {
  std::vector<uint8_t> R = Bytes(FLASH_BOOT_BLOCK_SIZE, 8);
  // FLASH_KEY_RECORD_OFFSET counts from the start of the flash, so the boot block's offset is
  // taken off to index into the ROM. The range has to be 0xFF because BuildFlashImage refuses a
  // ROM with bytes there; the key record is written over it.
  std::fill(R.begin() + (FLASH_KEY_RECORD_OFFSET - FLASH_BOOT_BLOCK_OFFSET),
            R.begin() + (FLASH_KEY_RECORD_OFFSET - FLASH_BOOT_BLOCK_OFFSET) + FLASH_KEY_RECORD_SIZE, 0xFF);
  return R;
}

struct Keys {
  std::unique_ptr<host::SigningKey> Zero = host::SigningKey::Generate(), One = host::SigningKey::Generate();
};
// Generated on the first call and kept, so that separate calls of Inputs() and the fingerprints
// worked out in the tests all use one pair. Fresh keys per call would make In.Keys differ from
// what GoodImage() wrote.
const Keys &TwoKeys() {
  static const Keys K;
  return K;
}

tools::FlashImageInputs Inputs() {
  tools::FlashImageInputs In;
  In.Rom = Rom();
  // The order matters: the first modulus is key 0 of the record and the second key 1. They go in
  // little-endian, while the report's fingerprints are taken over the big-endian form.
  In.Keys = {TwoKeys().Zero->ModulusLittleEndian(), TwoKeys().One->ModulusLittleEndian()};
  In.PrimaryOnly = true;
  // A 256 KiB volume with 192 KiB of payload. The fixed seed makes it the same on each call, so a
  // test can compare an image from GoodImage() with its own Inputs().
  In.Volume = MakeVolume(0x40000, 0x30000, 3);
  return In;
}

// A failed build fails the test but does not stop it, so the caller may get an empty vector; a
// caller that indexes the image should check its size first.
std::vector<uint8_t> GoodImage() {
  std::vector<uint8_t> Image;
  std::string Error;
  EXPECT_TRUE(tools::BuildFlashImage(Inputs(), &Image, &Error)) << Error;
  return Image;
}

TEST(FlashImage, HoldsTheRomTheKeysASlotAndAStoreTheBoardReads) {
  const tools::FlashImageInputs In = Inputs();
  const std::vector<uint8_t> Image = GoodImage();
  ASSERT_EQ(Image.size(), FLASH_SIZE);
  // The boot block is the ROM but for its key record.
  for (uint32_t I = 0; I < FLASH_BOOT_BLOCK_SIZE; I++) {
    const uint32_t At = FLASH_BOOT_BLOCK_OFFSET + I;
    // The gap left out is the size of the record itself, not the whole FLASH_KEY_RECORD_SIZE, so
    // the rest of that block must still hold the ROM's 0xFF.
    if (At < FLASH_KEY_RECORD_OFFSET || At >= FLASH_KEY_RECORD_OFFSET + sizeof(BOOT_KEY_RECORD)) {
      ASSERT_EQ(Image[At], In.Rom[I]) << At;
    }
  }
  BOOT_KEY_RECORD Record;
  std::memcpy(&Record, Image.data() + FLASH_KEY_RECORD_OFFSET, sizeof(Record));
  ASSERT_EQ(BootKeyRecordCheck(&Record), EFI_SUCCESS);
  // Key 1 is compared byte for byte as it was given, which would catch swapped keys or a reversed
  // byte order that the record's own check might accept.
  EXPECT_TRUE(std::equal(In.Keys[1].begin(), In.Keys[1].end(), Record.Keys[1]));
  // Slot B, the reserved room and what the store does not use are erased.
  EXPECT_TRUE(std::all_of(Image.begin() + FLASH_SLOT_B_OFFSET, Image.begin() + FLASH_STORE_OFFSET,
                          [](uint8_t B) { return B == 0xFF; }));

  // The board's driver on the model reads it as the board would.
  FlashRig Rig(Image);
  const Boot B = BootFrom(Rig);
  EXPECT_EQ(B.Slot, SLOT_A);
  // The digest comes from SlotCheck on the board's side and covers the whole volume, erased tail
  // included, not just the file inside.
  EXPECT_EQ(B.Sha256, Sha256(In.Volume.data(), In.Volume.size()));
  EXPECT_EQ(B.State.LastResult, SLOT_RESULT_NONE);

  tools::FlashReport Report;
  std::string Error;
  ASSERT_TRUE(tools::ReadFlashImage(Image, &Report, &Error)) << Error;
  EXPECT_TRUE(Report.Damage.empty());
  EXPECT_TRUE(Report.Notes.empty());
  EXPECT_EQ(Report.ActiveSlot, "A");
  EXPECT_EQ(Report.PrimaryOnly, true);
  // Taken over the big-endian modulus of 256 bytes, the reverse of the bytes in the record, so the
  // reader has to turn each key round before hashing it.
  const std::vector<std::vector<uint8_t>> Fingerprints = {Sha256(TwoKeys().Zero->ModulusBigEndian().data(), 256),
                                                          Sha256(TwoKeys().One->ModulusBigEndian().data(), 256)};
  EXPECT_EQ(Report.Keys, Fingerprints);
  ASSERT_EQ(Report.Slots.size(), 2u);
  EXPECT_TRUE(Report.Slots[0].Valid);
  EXPECT_EQ(Report.Slots[0].FvLength, In.Volume.size());
  EXPECT_EQ(Report.Slots[0].Sha256, B.Sha256);
  // Slot B is erased, so there is no header to take a length from: FvLength stays unset instead of
  // reading as zero.
  EXPECT_FALSE(Report.Slots[1].Valid);
  EXPECT_FALSE(Report.Slots[1].FvLength.has_value());
  ASSERT_EQ(Report.Variables.size(), 1u);
  EXPECT_EQ(Report.Variables[0].Name, "FirmwareSlots");
  EXPECT_EQ(Report.Variables[0].Guid, "9D8ED5A9-E329-422E-90FA-20A05E5D1B7F");
  // Size counts the variable's data alone, without its name or record header.
  EXPECT_EQ(Report.Variables[0].Size, sizeof(SLOT_STATE));
}

TEST(FlashImage, RefusesInputsTheBoardCouldNotUse) {
  // Each entry spoils one thing in inputs that otherwise build, so a refusal can be put down to
  // that change. The checksum case flips a bit at byte 60, in the header's block map, which upsets
  // the header's 16-bit sum.
  const struct {
    const char *What;
    std::function<void(tools::FlashImageInputs &)> Spoil;
  } Cases[] = {
      {"a ROM of 128 KiB", [](auto &In) { In.Rom.resize(0x20000); }},
      {"a ROM with bytes in the key record",
       [](auto &In) { In.Rom[FLASH_KEY_RECORD_OFFSET - FLASH_BOOT_BLOCK_OFFSET] = 0; }},
      {"no key", [](auto &In) { In.Keys.clear(); }},
      {"three keys", [](auto &In) { In.Keys.push_back(In.Keys[0]); }},
      {"a key of 255 bytes", [](auto &In) { In.Keys[1].pop_back(); }},
      {"no volume", [](auto &In) { In.Volume.clear(); }},
      {"a volume with a bad checksum", [](auto &In) { In.Volume[60] ^= 1; }},
      {"a volume over a slot", [](auto &In) { In.Volume = MakeVolume(FLASH_SLOT_SIZE + 0x1000, 100, 1); }},
      {"a volume shorter than its FvLength", [](auto &In) { In.Volume.pop_back(); }},
      {"a volume longer than its FvLength", [](auto &In) { In.Volume.push_back(0); }},
  };
  for (const auto &C : Cases) {
    // Made anew for each case, so one case's damage does not carry over to the next.
    tools::FlashImageInputs In = Inputs();
    C.Spoil(In);
    std::vector<uint8_t> Image;
    std::string Error;
    EXPECT_FALSE(tools::BuildFlashImage(In, &Image, &Error)) << C.What;
    EXPECT_FALSE(Error.empty());
    // A refusal must leave the output untouched, so that a caller cannot take a half-made image
    // for a whole one.
    EXPECT_TRUE(Image.empty()) << C.What;
  }
}

// Writes through the store of Image (mounted, the slot state read).
void InStore(std::vector<uint8_t> &Image, const std::function<void(VARIABLE_STORE *, SLOT_STATE *)> &Change) {
  tools::ImageFlash Flash(&Image, true);
  VARIABLE_STORE Store;
  SLOT_STATE State;
  // An ASSERT here returns from InStore alone: Change is not run and the calling test goes on with
  // the image as it was, already marked failed.
  ASSERT_EQ(StoreMount(&Store, Flash.Device(), FLASH_STORE_OFFSET, FLASH_STORE_BANK_SIZE), EFI_SUCCESS);
  ASSERT_EQ(SlotStateRead(&Store, &State), EFI_SUCCESS);
  Change(&Store, &State);
}

TEST(FlashReport, NamesTheDamageTheBoardCannotRecoverFromAndOnlyThat) {
  // A null Damage demands an empty damage list, but a null Note leaves the notes unchecked. Cases
  // the board gets over by itself therefore have a note and no damage.
  const struct {
    const char *What;
    std::function<void(std::vector<uint8_t> &)> Spoil;
    const char *Damage;  // a word of the one damage line, or null for none
    const char *Note;    // a word of a note, or null for none
  } Cases[] = {
      {"a byte of a key", [](auto &I) { I[FLASH_KEY_RECORD_OFFSET + 100] ^= 1; }, "key record", nullptr},
      {"both banks' headers",
       [](auto &I) { I[FLASH_STORE_OFFSET] = 0, I[FLASH_STORE_OFFSET + FLASH_STORE_BANK_SIZE] = 0; }, "neither bank",
       nullptr},
      {"a store never formatted",
       [](auto &I) { std::fill(I.begin() + FLASH_STORE_OFFSET, I.begin() + FLASH_BOOT_BLOCK_OFFSET, 0xFF); },
       "never formatted", nullptr},
      {"no slot state",
       [](auto &I) {
         // The store still mounts and slot A still holds a good volume; what is lost is the record
         // of which slot to boot.
         InStore(I, [](VARIABLE_STORE *S, SLOT_STATE *) {
           ASSERT_EQ(StoreDelete(S, SLOT_STATE_NAME, &BOARD_VARIABLE_GUID), EFI_SUCCESS);
         });
       },
       "no firmware-slot state", nullptr},
      {"neither slot valid", [](auto &I) { I[FLASH_SLOT_A_OFFSET + 40] = 0; }, "neither slot", nullptr},
      {"the active slot spoiled, the other valid",
       [](auto &I) {
         // An 8 KiB volume that passes the check goes into slot B, while the stored state still
         // names A. Spoiling A's header then forces the choice onto B, which is a note because the
         // board still boots.
         const std::vector<uint8_t> B = MakeVolume(0x2000, 100, 9);
         std::copy(B.begin(), B.end(), I.begin() + FLASH_SLOT_B_OFFSET);
         I[FLASH_SLOT_A_OFFSET + 60] ^= 1;
       },
       nullptr, "falls back"},
      {"a torn record",
       [](auto &I) {
         // The new variable is appended after the slot state's record, and the offset below counts
         // on that order. The state's 28-byte name is the 13 characters of FirmwareSlots and a
         // terminator, two bytes each.
         InStore(I, [](VARIABLE_STORE *S, SLOT_STATE *) { ASSERT_EQ(Set(S, u"Torn", Bytes(64, 1)), EFI_SUCCESS); });
         // A byte of its data, past the state's record (a 28-byte name, 72 bytes).
         I[FLASH_STORE_OFFSET + STORE_FIRST_RECORD + StoreRecordFootprint(28, 72) + 40 + 20] ^= 0x10;
       },
       nullptr, "torn"},
      {"a write cut off",
       [](auto &I) {
         // The state says slot B was being written, yet B is erased and A is untouched, so the
         // board can still boot A.
         InStore(I, [](VARIABLE_STORE *S, SLOT_STATE *State) {
           State->Update = SLOT_UPDATE_WRITING, State->TargetSlot = SLOT_B;
           ASSERT_EQ(SlotStateWrite(S, State), EFI_SUCCESS);
         });
       },
       nullptr, "cut off"},
  };
  for (const auto &C : Cases) {
    std::vector<uint8_t> Image = GoodImage();
    C.Spoil(Image);
    tools::FlashReport Report;
    std::string Error;
    // Damage does not make the read fail: it returns true and puts the findings in the report.
    // False is kept for input that is not a board's flash at all, as the end of this test shows.
    ASSERT_TRUE(tools::ReadFlashImage(Image, &Report, &Error)) << C.What << ": " << Error;
    if (C.Damage == nullptr) {
      EXPECT_TRUE(Report.Damage.empty()) << C.What << ": " << (Report.Damage.empty() ? "" : Report.Damage[0]);
    } else {
      // Exactly one line, so that one fault is not reported again as its consequences. It is an
      // ASSERT because the next line indexes the list.
      ASSERT_EQ(Report.Damage.size(), 1u) << C.What;
      EXPECT_NE(Report.Damage[0].find(C.Damage), std::string::npos) << C.What << ": " << Report.Damage[0];
    }
    if (C.Note != nullptr) {
      ASSERT_FALSE(Report.Notes.empty()) << C.What;
      EXPECT_NE(Report.Notes[0].find(C.Note), std::string::npos) << C.What << ": " << Report.Notes[0];
    }
  }

  std::vector<uint8_t> Image = GoodImage();
  tools::FlashReport Report;
  std::string Error;
  Image.pop_back();
  EXPECT_FALSE(tools::ReadFlashImage(Image, &Report, &Error)) << "not 4 MiB";
  Image = GoodImage();
  // Erasing the whole record is treated differently from the flipped byte in the first case: a
  // spoiled record is damage to a board's flash, an erased one means no keys were ever put in, and
  // the read is refused.
  std::fill(Image.begin() + FLASH_KEY_RECORD_OFFSET, Image.begin() + FLASH_KEY_RECORD_OFFSET + FLASH_KEY_RECORD_SIZE,
            0xFF);
  EXPECT_FALSE(tools::ReadFlashImage(Image, &Report, &Error)) << "no key record: a ROM, not a board's flash";
  EXPECT_NE(Error.find("not a flash this board made"), std::string::npos) << Error;
}

}  // namespace
}  // namespace flash_test
