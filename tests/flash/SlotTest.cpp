// The firmware slots: the volume header judged as the board judges a slot,
// its digest against OpenSSL's, the choice of the slot to boot, and the
// switch to a new volume, whole and cut after every operation it takes.
#include <gtest/gtest.h>

#include <cstring>

#include "flash/SlotRig.h"

namespace flash_test {
namespace {

// Checks which of two firmware slots a board boots, and that the volume in the other slot can be
// replaced without losing a bootable one, even when the power fails. The tests edit header bytes
// of a built volume, lay volumes out on a modelled flash device and call the slot functions on it.
// A switch starts from the state kept in the variable store, writes the inactive slot and ends
// with that slot active. Results are also read back from the device by a simulated boot, so a
// change held only in memory would fail.
void Put16(std::vector<uint8_t> &V, size_t At, uint16_t Value) { std::memcpy(V.data() + At, &Value, 2); }
void Put64(std::vector<uint8_t> &V, size_t At, uint64_t Value) { std::memcpy(V.data() + At, &Value, 8); }
// Renews the header's checksum after a change.
void Reseal(std::vector<uint8_t> &V) {
  uint16_t Length;
  std::memcpy(&Length, V.data() + 48, 2);
  // The checksum field lies inside the summed range, so it must be zero while the sum is taken;
  // otherwise the old checksum would count towards the new one.
  Put16(V, 50, 0);
  uint16_t Sum = 0;
  for (uint32_t I = 0; I < Length; I += 2) {
    Sum = static_cast<uint16_t>(Sum + (V[I] | (V[I + 1] << 8)));
  }
  // The stored value brings the header's 16-bit words to a total of 0 modulo 0x10000. A Sum of
  // 0x1234 gives 0xEDCC; for a Sum of 0 the cast turns 0x10000 into 0.
  Put16(V, 50, static_cast<uint16_t>(0x10000 - Sum));
}

TEST(VolumeHeader, HoldsForTheBuildersVolumesAndNamesTheFirstCheckAnotherFails) {
  const std::vector<uint8_t> Good = MakeVolume(0x4000, 1000, 1);
  UINT64 Length = 0;
  EXPECT_EQ(VolumeHeaderFault(Good.data(), Good.size(), FLASH_SLOT_SIZE, &Length), VOLUME_FAULT_NONE);
  EXPECT_EQ(Length, 0x4000u);
  // The odd HeaderLength of 73 is not resealed, so its checksum fails as well: the fault expected
  // there shows that the length is judged before the checksum. The other length cases are
  // resealed, which leaves the length as their only fault. An FvLength of 64 is too short for the
  // 72-byte header, and 2^32 would become 0 if it were cut to 32 bits.
  const struct {
    const char *What;
    std::function<void(std::vector<uint8_t> &)> Spoil;
    UINT8 Fault;
  } Cases[] = {
      {"no signature", [](auto &V) { V[40] = 'x'; }, VOLUME_FAULT_SIGNATURE},
      {"a changed byte", [](auto &V) { V[60] ^= 1; }, VOLUME_FAULT_CHECKSUM},
      {"HeaderLength 56", [](auto &V) { Put16(V, 48, 56), Reseal(V); }, VOLUME_FAULT_HEADER_LENGTH},
      {"HeaderLength odd", [](auto &V) { Put16(V, 48, 73); }, VOLUME_FAULT_HEADER_LENGTH},
      {"HeaderLength past FvLength", [](auto &V) { Put64(V, 32, 64), Reseal(V); }, VOLUME_FAULT_HEADER_LENGTH},
      {"FvLength over a slot", [](auto &V) { Put64(V, 32, FLASH_SLOT_SIZE + 0x1000), Reseal(V); },
       VOLUME_FAULT_TOO_LARGE},
      {"FvLength of 2^32 and more", [](auto &V) { Put64(V, 32, 1ull << 32), Reseal(V); }, VOLUME_FAULT_TOO_LARGE},
  };
  for (const auto &C : Cases) {
    std::vector<uint8_t> V = Good;
    C.Spoil(V);
    EXPECT_EQ(VolumeHeaderFault(V.data(), V.size(), FLASH_SLOT_SIZE, &Length), C.Fault) << C.What;
  }
  EXPECT_EQ(VolumeHeaderFault(Good.data(), 55, FLASH_SLOT_SIZE, &Length), VOLUME_FAULT_SIGNATURE) << "55 bytes";
  // Length was 0x4000 after the good volume, so the zero shows that a fault clears it instead of
  // leaving an earlier length behind.
  EXPECT_EQ(Length, 0u);
  for (UINT8 Fault = VOLUME_FAULT_NONE; Fault <= VOLUME_FAULT_TOO_LARGE; Fault++) {
    EXPECT_STRNE(VolumeFaultText(Fault), VolumeFaultText(0xFF));
  }
}

TEST(SlotCheck, HashesFvLengthBytesAsOpenSslDoes) {
  for (const uint32_t Size : {0x1000u, 0x10000u, FLASH_SLOT_SIZE}) {
    const std::vector<uint8_t> Volume = MakeVolume(Size, Size / 2, Size);
    FlashRig Rig(BoardFlash(Volume));
    SLOT_VOLUME A, B;
    // The status tells only whether the slot could be examined. What it holds is in Fault, so the
    // erased slot B below gives EFI_SUCCESS too.
    ASSERT_EQ(SlotCheck(Rig.Device(), SLOT_A, &A), EFI_SUCCESS);
    EXPECT_EQ(A.Fault, VOLUME_FAULT_NONE);
    EXPECT_EQ(A.FvLength, Size);
    EXPECT_EQ(std::vector<uint8_t>(A.Sha256, A.Sha256 + 32), Sha256(Volume.data(), Size));
    ASSERT_EQ(SlotCheck(Rig.Device(), SLOT_B, &B), EFI_SUCCESS);
    EXPECT_EQ(B.Fault, VOLUME_FAULT_SIGNATURE) << "slot B is erased";
    // B is not initialised above, so SlotCheck itself must clear the digest of a slot whose header
    // fails.
    EXPECT_EQ(std::vector<uint8_t>(B.Sha256, B.Sha256 + 32), std::vector<uint8_t>(32, 0));
  }
}

TEST(SlotCheck, BootsTheActiveSlotOrFallsBackToTheOther) {
  SLOT_VOLUME Valid = {VOLUME_FAULT_NONE, 0x4000, {1}}, Invalid = {VOLUME_FAULT_CHECKSUM, 0x4000, {}};
  SLOT_STATE State;
  SlotStateInitial(&State);
  const struct {
    UINT8 Active;
    SLOT_VOLUME A, B;
    bool Found;
    UINT8 Slot;
    bool Fallback;
  } Cases[] = {
      {SLOT_A, Valid, Valid, true, SLOT_A, false},  {SLOT_B, Valid, Valid, true, SLOT_B, false},
      {SLOT_A, Invalid, Valid, true, SLOT_B, true}, {SLOT_B, Valid, Invalid, true, SLOT_A, true},
      {SLOT_A, Invalid, Invalid, false, 0, false},
  };
  for (const auto &C : Cases) {
    State.ActiveSlot = C.Active;
    const SLOT_VOLUME Volumes[2] = {C.A, C.B};
    const SLOT_CHOICE Choice = SlotChooseBoot(&State, Volumes);
    EXPECT_EQ(Choice.Found, C.Found);
    EXPECT_EQ(Choice.Slot, C.Slot);
    EXPECT_EQ(Choice.Fallback, C.Fallback);
  }
  // A slot being written counts only once it holds what the write was to leave.
  State.ActiveSlot = SLOT_A;
  State.Update = SLOT_UPDATE_WRITING;
  State.TargetSlot = SLOT_B;
  State.TargetLength = 0x4000;
  State.TargetSha256[0] = 2;
  // The active slot A is invalid, so only the target B could boot. Its digest starts with 1 while
  // the state expects 2, so a valid header alone is not enough; once the expected byte is 1, B is
  // accepted.
  const SLOT_VOLUME HalfWritten[2] = {Invalid, Valid};
  EXPECT_FALSE(SlotChooseBoot(&State, HalfWritten).Found) << "valid header, not the digest written";
  State.TargetSha256[0] = 1;
  EXPECT_TRUE(SlotChooseBoot(&State, HalfWritten).Found);
}

TEST(SlotState, IsReadBackOnlyWhenItHolds) {
  FlashRig Rig(BoardFlash(MakeVolume(0x1000, 100, 1)));
  VARIABLE_STORE Store;
  ASSERT_EQ(StoreMount(&Store, Rig.Device(), FLASH_STORE_OFFSET, FLASH_STORE_BANK_SIZE), EFI_SUCCESS);
  SLOT_STATE State;
  ASSERT_EQ(SlotStateRead(&Store, &State), EFI_SUCCESS);
  EXPECT_EQ(State.ActiveSlot, SLOT_A);
  // Each change breaks one rule of the state. A target may be named only while Update says
  // writing, and it must then differ from the active slot, which is the one the board boots from.
  const struct {
    const char *What;
    std::function<void(SLOT_STATE &)> Spoil;
  } Cases[] = {{"signature", [](SLOT_STATE &S) { S.Signature++; }},
               {"slot C", [](SLOT_STATE &S) { S.ActiveSlot = 2; }},
               {"a target while not writing", [](SLOT_STATE &S) { S.TargetSlot = SLOT_B; }},
               {"writing the active slot", [](SLOT_STATE &S) { S.Update = SLOT_UPDATE_WRITING; }},
               {"an unknown result", [](SLOT_STATE &S) { S.LastResult = 9; }},
               {"an unknown reason", [](SLOT_STATE &S) { S.LastReason = 9; }}};
  for (const auto &C : Cases) {
    SLOT_STATE Bad = State;
    C.Spoil(Bad);
    EXPECT_EQ(SlotStateWrite(&Store, &Bad), EFI_INVALID_PARAMETER) << C.What;
    // Written behind its back, it is read as damage.
    ASSERT_EQ(StoreSet(&Store, SLOT_STATE_NAME, &BOARD_VARIABLE_GUID, 3, &Bad, sizeof(Bad)), EFI_SUCCESS);
    SLOT_STATE Read;
    EXPECT_EQ(SlotStateRead(&Store, &Read), EFI_VOLUME_CORRUPTED) << C.What;
  }
  ASSERT_EQ(StoreSet(&Store, SLOT_STATE_NAME, &BOARD_VARIABLE_GUID, 3, &State, sizeof(State) - 1), EFI_SUCCESS);
  EXPECT_EQ(SlotStateRead(&Store, &State), EFI_VOLUME_CORRUPTED) << "a short state";
  ASSERT_EQ(StoreDelete(&Store, SLOT_STATE_NAME, &BOARD_VARIABLE_GUID), EFI_SUCCESS);
  EXPECT_EQ(SlotStateRead(&Store, &State), EFI_NOT_FOUND);
}

TEST(SlotSwitch, WritesTheOtherSlotAndMakesItActiveWithTheFewestOperations) {
  const std::vector<uint8_t> Old = MakeVolume(0x10000, 0x8000, 1), New = MakeVolume(0x20000, 0x9000, 2);
  const std::vector<uint8_t> Start = BoardFlash(Old);
  FlashRig Rig(Start);
  VARIABLE_STORE Store;
  SLOT_STATE State;
  ASSERT_TRUE(OpenBoard(Rig, &Store, &State));
  ASSERT_EQ(SlotSwitch(&Store, &State, New.data(), New.size()), EFI_SUCCESS);
  EXPECT_EQ(State.ActiveSlot, SLOT_B);
  EXPECT_EQ(State.LastResult, SLOT_RESULT_APPLIED);
  EXPECT_EQ(State.Update, SLOT_UPDATE_NONE);
  const Boot B = BootFrom(Rig);
  EXPECT_EQ(B.Slot, SLOT_B);
  EXPECT_FALSE(B.Fallback);
  EXPECT_EQ(B.Sha256, Sha256(New.data(), New.size()));
  EXPECT_TRUE(std::equal(New.begin(), New.end(), Rig.Bytes().begin() + FLASH_SLOT_B_OFFSET));
  EXPECT_TRUE(std::equal(Start.begin(), Start.begin() + FLASH_SLOT_B_OFFSET, Rig.Bytes().begin())) << "slot A";
  EXPECT_TRUE(
      std::equal(Start.begin() + FLASH_BOOT_BLOCK_OFFSET, Start.end(), Rig.Bytes().begin() + FLASH_BOOT_BLOCK_OFFSET))
      << "the boot block";
  // The slot takes an erase per block and a program per window that is not
  // erased; the state two store writes of one window each (a 72-byte value).
  uint32_t Windows = 0;
  for (size_t At = 0; At < New.size(); At += FLASH_PROGRAM_WINDOW) {
    // Adds 1 for a window with at least one byte other than 0xFF. An erase already leaves 0xFF
    // everywhere, so a window of nothing else needs no program.
    Windows +=
        !std::all_of(New.begin() + At, New.begin() + At + FLASH_PROGRAM_WINDOW, [](uint8_t X) { return X == 0xFF; });
  }
  EXPECT_LT(Windows, New.size() / FLASH_PROGRAM_WINDOW) << "the volume's free space is not programmed";
  // With 4 KiB blocks, New's 0x20000 bytes take 32 erases; the counted windows and 4 more are
  // added. The 4 allows each of the two state writes a second window, as a record can lie across a
  // window's end.
  EXPECT_LE(Rig.Model().Operations(), New.size() / FLASH_ERASE_BLOCK_SIZE + Windows + 2 * 2);
  EXPECT_EQ(Rig.Model().BitsRaised(), 0u);
}

TEST(SlotSwitch, RefusesWhatIsNoVolumeOrDoesNotFitBeforeWritingASlot) {
  const std::vector<uint8_t> Old = MakeVolume(0x4000, 100, 1);
  // The other three are copied from Broken while it is still intact, so its own damage does not
  // reach them.
  std::vector<uint8_t> Broken = MakeVolume(0x4000, 100, 2), Large = Broken, Short = Broken, BadFile = Broken;
  Broken[60] ^= 1;
  // The volume header check alone would accept this one, so SlotSwitch has to look at the files
  // too.
  BadFile[72 + 18] ^= 1;  // the first file's type: its header checksum no longer holds, the volume's does
  Put64(Large, 32, FLASH_SLOT_SIZE + 0x1000);
  Reseal(Large);
  Short.resize(0x3000);  // FvLength says 0x4000
  const struct {
    const char *What;
    const std::vector<uint8_t> &Volume;
    EFI_STATUS Status;
    UINT8 Reason;
  } Cases[] = {{"a bad checksum", Broken, EFI_VOLUME_CORRUPTED, SLOT_REASON_NOT_A_VOLUME},
               {"a file that does not hold", BadFile, EFI_VOLUME_CORRUPTED, SLOT_REASON_NOT_A_VOLUME},
               {"over a slot", Large, EFI_BAD_BUFFER_SIZE, SLOT_REASON_TOO_LARGE},
               {"shorter than its FvLength", Short, EFI_VOLUME_CORRUPTED, SLOT_REASON_NOT_A_VOLUME}};
  for (const auto &C : Cases) {
    const std::vector<uint8_t> Start = BoardFlash(Old);
    FlashRig Rig(Start);
    VARIABLE_STORE Store;
    SLOT_STATE State;
    ASSERT_TRUE(OpenBoard(Rig, &Store, &State));
    EXPECT_EQ(SlotSwitch(&Store, &State, C.Volume.data(), C.Volume.size()), C.Status) << C.What;
    // The compared range ends where the store begins and covers both slots. The store is left out
    // because the refusal is recorded there.
    EXPECT_TRUE(std::equal(Start.begin(), Start.begin() + FLASH_STORE_OFFSET, Rig.Bytes().begin())) << C.What;
    const Boot B = BootFrom(Rig);
    EXPECT_EQ(B.Slot, SLOT_A);
    EXPECT_EQ(B.State.LastResult, SLOT_RESULT_REFUSED) << C.What;
    EXPECT_EQ(B.State.LastReason, C.Reason) << C.What;
  }
}

TEST(SlotSwitch, ASlotCutOffWhileWrittenHoldsNoValidHeader) {
  const std::vector<uint8_t> Volume = MakeVolume(0x3000, 0x2800, 5);
  // All-zero flash makes the erases necessary: programming cannot turn a 0 bit into a 1, so a
  // skipped erase would show in the comparison.
  FlashRig Whole(std::vector<uint8_t>(FLASH_SIZE, 0x00));
  ASSERT_EQ(SlotWrite(Whole.Device(), SLOT_B, Volume.data(), Volume.size()), EFI_SUCCESS);
  EXPECT_TRUE(std::equal(Volume.begin(), Volume.end(), Whole.Bytes().begin() + FLASH_SLOT_B_OFFSET));
  for (uint32_t N = 1; N < Whole.Model().Operations(); N++) {
    FlashRig Rig(std::vector<uint8_t>(FLASH_SIZE, 0x00), N, host::TearPattern::Bytes, N);
    EXPECT_EQ(SlotWrite(Rig.Device(), SLOT_B, Volume.data(), Volume.size()), EFI_ABORTED);
    SLOT_VOLUME B;
    ASSERT_EQ(SlotCheck(Rig.Device(), SLOT_B, &B), EFI_SUCCESS);
    // This must hold even when only the last operation is missing or torn, so the header may
    // become valid only with that operation. Completed earlier, it would make a half-written slot
    // look bootable.
    EXPECT_NE(B.Fault, VOLUME_FAULT_NONE) << "cut after " << N;
  }
}

// A cut after each operation of a switch (every one for a small volume; for
// a whole slot's, every one of its first and last eight and a spread
// between), torn three ways: the board then boots the old
// volume or the new from a valid slot, says an interrupted write was
// interrupted, and the switch run again completes.
void CutSwitchEverywhere(const std::vector<uint8_t> &Old, const std::vector<uint8_t> &New, uint32_t Step) {
  const std::vector<uint8_t> Start = BoardFlash(Old);
  const std::vector<uint8_t> OldSha = Sha256(Old.data(), Old.size()), NewSha = Sha256(New.data(), New.size());
  auto Switch = [&](FlashRig &Rig) {
    VARIABLE_STORE Store;
    SLOT_STATE State;
    EXPECT_TRUE(OpenBoard(Rig, &Store, &State));
    EFI_STATUS Noted;
    (void)SlotNoteInterrupted(&Store, &State, &Noted);
    // Noted is the status of recording an interrupted write, and is EFI_SUCCESS when there is none
    // to record. If the recording fails, the switch is not begun.
    return Noted == EFI_SUCCESS ? SlotSwitch(&Store, &State, New.data(), New.size()) : Noted;
  };
  FlashRig Whole(Start);
  ASSERT_EQ(Switch(Whole), EFI_SUCCESS);
  const uint32_t Operations = Whole.Model().Operations();
  const std::optional<host::TearPattern> Tears[] = {std::nullopt, host::TearPattern::Prefix, host::TearPattern::Bytes,
                                                    host::TearPattern::Bits};
  // Every N near the start and the end (the state's store writes, the first
  // erases, the last windows), every Step-th between.
  for (uint32_t N = 1; N < Operations; N += N < 8 || N + 8 >= Operations ? 1 : Step) {
    // Each N gets one tear, taken in turn: 4, 5, 6 and 7 give none, Prefix, Bytes and Bits. A Step
    // of 211 leaves 3 when divided by 4, so the tear keeps changing; a multiple of 4 would repeat
    // the same one.
    FlashRig Rig(Start, N, Tears[N % 4], N);
    ASSERT_EQ(Switch(Rig), EFI_ABORTED) << "cut after " << N;
    FlashRig Next(Rig.Bytes());
    const Boot B = BootFrom(Next);
    ASSERT_NE(B.Slot, -1) << "cut after " << N << " of " << Operations;
    EXPECT_TRUE((B.Slot == SLOT_A && B.Sha256 == OldSha) || (B.Slot == SLOT_B && B.Sha256 == NewSha))
        << "cut after " << N;
    EXPECT_FALSE(B.Fallback) << "the active slot is never the one written";
    EXPECT_TRUE(std::equal(Start.begin() + FLASH_BOOT_BLOCK_OFFSET, Start.end(),
                           Rig.Bytes().begin() + FLASH_BOOT_BLOCK_OFFSET));
    // A cut in the first state write can leave the state from before the switch, with no write to
    // note, so this applies only when the state says writing.
    if (B.State.Update == SLOT_UPDATE_WRITING) {
      VARIABLE_STORE Store;
      SLOT_STATE State = B.State;
      EFI_STATUS Noted;
      ASSERT_EQ(StoreMount(&Store, Next.Device(), FLASH_STORE_OFFSET, FLASH_STORE_BANK_SIZE), EFI_SUCCESS);
      EXPECT_TRUE(SlotNoteInterrupted(&Store, &State, &Noted));
      EXPECT_EQ(BootFrom(Next).State.LastResult, SLOT_RESULT_INTERRUPTED);
    }
    if (B.Slot == SLOT_A) {
      // Starts from Next's bytes, not the cut rig's, so the retry finds the interruption already
      // noted if there was one.
      FlashRig Again(Next.Bytes());
      ASSERT_EQ(Switch(Again), EFI_SUCCESS) << "cut after " << N;
      EXPECT_EQ(BootFrom(Again).Sha256, NewSha);
    }
    EXPECT_EQ(Rig.Model().BitsRaised(), 0u);
  }
}

TEST(SlotSwitch, ACutAtAnyOperationLeavesASlotThatBoots) {
  CutSwitchEverywhere(MakeVolume(0x3000, 0x2000, 1), MakeVolume(0x3000, 0x2800, 2), 1);
}

TEST(SlotSwitch, ACutAnywhereInAWholeSlotsWriteLeavesASlotThatBoots) {
  // Each N builds the device anew and runs the switch on it, so the wide Step keeps the write of a
  // whole slot affordable.
  CutSwitchEverywhere(MakeVolume(0x10000, 0x8000, 3), MakeVolume(FLASH_SLOT_SIZE, 0xF0000, 4), 211);
}

}  // namespace
}  // namespace flash_test
