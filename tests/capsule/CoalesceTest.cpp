// Coalescing's edge cases, on the host library and on the real image: boot
// mode and discovery failures, the 1 MiB adjustment, the smallest ranges, the
// places of the image, the flat list and moved blocks and arrays, the free
// place search, and the failures for lack of room.
#include <cstring>

#include "CapsuleTestSupport.h"

namespace capsule_test {
namespace {

constexpr uint32_t kLists = 0x800000;   // descriptor arrays outside every range below
constexpr uint32_t kBlocks = 0x900000;  // data blocks outside every range below
// Lies at 4 MiB, above the 1 MiB limit, so the adjustment leaves ranges that start here alone and
// a failing call can be expected to hand the same base back.
constexpr uint32_t kRange = 0x400000;

// Each test starts with three mapped areas that do not overlap. The usual range of 0x10000 bytes
// fills only half of the area at kRange. A test that needs memory elsewhere, such as below 1 MiB,
// maps it itself.
class Coalesce : public CapsuleTest {
 protected:
  void SetUp() override {
    CapsuleTest::SetUp();
    Map(kLists, 0x10000);
    Map(kBlocks, 0x10000);
    Map(kRange, 0x20000);
  }

  // Calls CapsuleCoalesce with the range; the caller's variables come back in *Base and *Size.
  EFI_STATUS Run(uint32_t *Base, uint32_t *Size) {
    // The routine takes both values by address and may rewrite them, so they need variables of its
    // own types. The detour through uintptr_t widens the 32-bit address where pointers are larger.
    VOID *MemoryBase = reinterpret_cast<VOID *>(static_cast<uintptr_t>(*Base));
    UINTN MemorySize = *Size;
    // Both variables are copied back whatever the status is, because several tests check what a
    // failing call leaves in them.
    const EFI_STATUS Status = MODULE_ROUTINE(CapsuleCoalesce)(Platform.Services(), &MemoryBase, &MemorySize);
    *Base = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(MemoryBase));
    *Size = MemorySize;
    return Status;
  }

  // One array at kLists describing Blocks (address, length) in order, each filled with its pattern.
  void OneArray(const std::vector<std::pair<uint32_t, uint32_t>> &Blocks, uint32_t At = kLists) {
    std::vector<Entry> Entries;
    for (size_t I = 0; I < Blocks.size(); I++) {
      // The seed is the block's position plus one. ImageOf counts the same way, so a block that
      // lands in the wrong place or order shows up as a mismatch.
      FillPattern(Blocks[I].first, Blocks[I].second, static_cast<uint32_t>(I + 1));
      Entries.push_back(Data(Blocks[I].first, Blocks[I].second));
    }
    Entries.push_back(End());
    WriteEntries(At, Entries);
    // The variable holds the address of the first array, not of the data. A test may therefore
    // rewrite the entries at this address later without setting the variable again.
    Variables.SetCapsuleUpdateData(At);
  }

  // The expected image of blocks filled by OneArray (or with those seeds).
  static std::vector<uint8_t> ImageOf(const std::vector<uint32_t> &Lengths) {
    // Signature and a length of zero, which is filled in once the sum of the blocks is known.
    std::vector<uint8_t> Image = {'C', 'a', 'p', 'D', 0, 0, 0, 0};
    uint32_t Total = 0;
    for (size_t I = 0; I < Lengths.size(); I++) {
      const std::vector<uint8_t> Bytes = Pattern(Lengths[I], static_cast<uint32_t>(I + 1));
      Image.insert(Image.end(), Bytes.begin(), Bytes.end());
      Total += Lengths[I];
    }
    // The length counts the data without the 8 header bytes: blocks of 0x100 and 0x80 give 0x180,
    // while the whole image is 0x188 bytes.
    std::memcpy(&Image[4], &Total, 4);
    return Image;
  }
};

struct ModeCase {
  const char *Name;
  EFI_BOOT_MODE Mode;
};

TEST_P(Coalesce, OtherBootModesAreNotFoundWithoutReadingTheVariable) {
  for (const ModeCase &Case :
       {ModeCase{"S3 resume", BOOT_ON_S3_RESUME}, ModeCase{"full configuration", 0x00}, ModeCase{"0x13", 0x13}}) {
    // The list is a good one, so only the boot mode can be the reason for EFI_NOT_FOUND.
    OneArray({{kBlocks, 0x100}});
    Platform.SetBootMode(Case.Mode);
    // The counter runs on through the loop, so each case compares with its value just before the
    // call.
    const uint32_t Calls = Variables.GetVariableCalls();
    uint32_t Base = kRange, Size = 0x10000;
    EXPECT_EQ(Run(&Base, &Size), EFI_NOT_FOUND) << Case.Name;
    EXPECT_EQ(Base, kRange) << Case.Name;
    EXPECT_EQ(Size, 0x10000u) << Case.Name;
    EXPECT_EQ(Variables.GetVariableCalls(), Calls) << Case.Name;
  }
}

TEST_P(Coalesce, FailingGetBootModeIsNotFound) {
  OneArray({{kBlocks, 0x100}});
  Platform.InjectStatus(host::Service::GetBootMode, EFI_DEVICE_ERROR);
  uint32_t Base = kRange, Size = 0x10000;
  EXPECT_EQ(Run(&Base, &Size), EFI_NOT_FOUND);
  EXPECT_EQ(Variables.GetVariableCalls(), 0u);
}

TEST_P(Coalesce, MissingVariableIsNotFoundAndTouchesNothing) {
  FillPattern(kRange, 0x10000, 99);
  // The base is below 1 MiB on purpose. Getting it back unchanged shows that the range is raised
  // only after a list has been found; otherwise it would read 0x100000.
  uint32_t Base = 0x80000, Size = 0x10000;
  EXPECT_EQ(Run(&Base, &Size), EFI_NOT_FOUND);
  EXPECT_EQ(Base, 0x80000u);
  EXPECT_EQ(Size, 0x10000u);
  EXPECT_EQ(Read(kRange, 0x10000), Pattern(0x10000, 99));
}

TEST_P(Coalesce, BadListIsNotFound) {
  WriteEntries(kLists, {Entry{0x100, kBlocks, 1}, End()});
  Variables.SetCapsuleUpdateData(kLists);
  uint32_t Base = kRange, Size = 0x10000;
  EXPECT_EQ(Run(&Base, &Size), EFI_NOT_FOUND);
}

TEST_P(Coalesce, ListWithoutDataIsNotFound) {
  // A well-formed chain of a link and an end entry, with no data entry in either array. It counts
  // as no capsule rather than as an empty image.
  WriteEntries(kLists, {Link(kLists + 0x100)});
  WriteEntries(kLists + 0x100, {End()});
  Variables.SetCapsuleUpdateData(kLists);
  uint32_t Base = kRange, Size = 0x10000;
  EXPECT_EQ(Run(&Base, &Size), EFI_NOT_FOUND);
  EXPECT_EQ(Size, 0x10000u);
}

TEST_P(Coalesce, RangeBelowOneMiBIsRaisedAndWorksAbove) {
  Map(0x80000, 0x200000);
  OneArray({{kBlocks, 0x100}});
  uint32_t Base = 0x80000, Size = 0x200000;
  ASSERT_EQ(Run(&Base, &Size), EFI_SUCCESS);
  // The range becomes 1 MiB up to 2.5 MiB: the image ends just below 2.5 MiB.
  EXPECT_EQ(Base, 0x280000u - 0x108);
  EXPECT_EQ(Size, 0x108u);
  EXPECT_EQ(Read(Base, Size), ImageOf({0x100}));
}

TEST_P(Coalesce, RaisedRangeStaysInTheVariablesWhenTooSmall) {
  OneArray({{kBlocks, 0x1000}, {kBlocks + 0x1000, 0x1000}});
  // Replaces the entries OneArray wrote but keeps the variable. The two lengths add up to
  // 0x200000, more than the 0x180000 bytes left once the range is raised.
  WriteEntries(kLists, {Data(kBlocks, 0x100000), Data(kBlocks, 0x100000), End()});
  uint32_t Base = 0x80000, Size = 0x200000;
  EXPECT_EQ(Run(&Base, &Size), EFI_BUFFER_TOO_SMALL);
  // Raising the base by 0x80000 takes the same amount off the size, so the end stays at 0x280000.
  // The failure does not restore the caller's values.
  EXPECT_EQ(Base, 0x100000u);
  EXPECT_EQ(Size, 0x180000u);
}

TEST_P(Coalesce, RangeEndingAtOrBelowOneMiBIsTooSmall) {
  OneArray({{kBlocks, 0x100}});
  for (const uint32_t Start : {0x80000u, 0xF0000u}) {
    // Both ranges end exactly at 1 MiB (0x80000 + 0x80000 and 0xF0000 + 0x10000), so raising the
    // base leaves 0 bytes.
    uint32_t Base = Start, Size = 0x100000 - Start;
    EXPECT_EQ(Run(&Base, &Size), EFI_BUFFER_TOO_SMALL);
    EXPECT_EQ(Base, 0x100000u);
    EXPECT_EQ(Size, 0u);
  }
}

TEST_P(Coalesce, RangeCrossingFourGiBIsTooSmall) {
  // By more than the image, and by less (0x80 bytes for an image of 0x108):
  // the image would begin below 4 GiB and wrap to address 0, so the range is
  // refused before anything is placed in it.
  OneArray({{kBlocks, 0x100}});
  // The range passes 4 GiB by 0x1000 and by 0x80 bytes. In the second case the image would begin
  // at 0xFFFFFF78, with 0x88 bytes below 4 GiB and 0x80 beyond.
  for (const uint32_t RangeSize : {0x2000u, 0x1080u}) {
    uint32_t Base = 0xFFFFF000, Size = RangeSize;
    EXPECT_EQ(Run(&Base, &Size), EFI_BUFFER_TOO_SMALL) << std::hex << RangeSize;
    EXPECT_EQ(Base, 0xFFFFF000u);
    EXPECT_EQ(Size, RangeSize);
  }
}

TEST_P(Coalesce, LengthsSummingPastFourGiBAreTooSmall) {
  // Three large entries over the same memory: each passes discovery, their sum does not fit.
  WriteEntries(kLists, {Data(kBlocks, 0xF0000000), Data(kBlocks, 0xF0000000), Data(kBlocks, 0xF0000000), End()});
  Variables.SetCapsuleUpdateData(kLists);
  // The lengths add up to 0x2D0000000. Cut to 32 bits that is 0xD0000000, which would seem to fit
  // this range of 0xFFBFFFFF bytes, so a sum that wraps would be caught here.
  uint32_t Base = kRange, Size = 0xFFFFFFFF - kRange;
  EXPECT_EQ(Run(&Base, &Size), EFI_BUFFER_TOO_SMALL);
}

TEST_P(Coalesce, SmallestRangeForOneBlockIsImagePlusFourEntries) {
  struct SizeCase {
    uint32_t Size;
    EFI_STATUS Expected;
  };
  // The image takes 8 + 0x100 = 0x108 bytes and four entries of 24 bytes take 0x60, together
  // 0x168. The other sizes are one byte less, the image alone, the data alone and nothing.
  for (const SizeCase &Case :
       {SizeCase{0x168, EFI_SUCCESS}, SizeCase{0x167, EFI_BUFFER_TOO_SMALL}, SizeCase{0x108, EFI_BUFFER_TOO_SMALL},
        SizeCase{0x100, EFI_BUFFER_TOO_SMALL}, SizeCase{0, EFI_BUFFER_TOO_SMALL}}) {
    OneArray({{kBlocks, 0x100}});
    // Covers more than the largest size tried, so a write behind the range would show as well as
    // one inside it.
    FillPattern(kRange, 0x1000, 7);
    uint32_t Base = kRange, Size = Case.Size;
    EXPECT_EQ(Run(&Base, &Size), Case.Expected) << "size " << Case.Size;
    if (Case.Expected == EFI_SUCCESS) {
      EXPECT_EQ(Base, kRange + 0x60);
      EXPECT_EQ(Read(Base, Size), ImageOf({0x100}));
    } else {
      EXPECT_EQ(Size, Case.Size);
      EXPECT_EQ(Read(kRange, 0x1000), Pattern(0x1000, 7)) << "the range is written before failing, size " << Case.Size;
    }
  }
}

TEST_P(Coalesce, TwoOutsideBlocksGoToTheTopBehindTheHeader) {
  OneArray({{kBlocks, 0x100}, {kBlocks + 0x1000, 0x80}});
  uint32_t Base = kRange, Size = 0x10000;
  ASSERT_EQ(Run(&Base, &Size), EFI_SUCCESS);
  // The image ends where the range ends: 0x10000 - 0x188 = 0xFE78.
  EXPECT_EQ(Base, kRange + 0xFE78);
  EXPECT_EQ(Size, 0x188u);
  EXPECT_EQ(Read(Base, Size), ImageOf({0x100, 0x80}));
  // The flat list: the header, both blocks, the end entry.
  EXPECT_EQ(ReadLength(kRange, 0), 8u);
  // The header entry must point outside the range; where exactly is left open.
  EXPECT_FALSE(ReadAddress(kRange, 0) >= kRange && ReadAddress(kRange, 0) < kRange + 0x10000);
  EXPECT_EQ(ReadLength(kRange, 1), 0x100u);
  EXPECT_EQ(ReadAddress(kRange, 1), kBlocks);
  EXPECT_EQ(ReadLength(kRange, 2), 0x80u);
  EXPECT_EQ(ReadAddress(kRange, 2), kBlocks + 0x1000u);
  EXPECT_EQ(ReadLength(kRange, 3), 0u);
  EXPECT_EQ(ReadAddress(kRange, 3), 0u);
}

TEST_P(Coalesce, BlockUnderTheImageMovesBelowItFirst) {
  // The image of 0x508 bytes begins at 0xAF8. The first block's copy goes to 0xB00 through 0xCFF,
  // over the second block's source at 0xA00, so the second must move before anything is placed.
  // The first can stay: it is read before the second's copy overwrites it at 0xD00.
  OneArray({{kRange + 0xD00, 0x200}, {kRange + 0xA00, 0x300}});
  Platform.MemoryServices().SetCopyLogging(true);
  uint32_t Base = kRange, Size = 0x1000;
  ASSERT_EQ(Run(&Base, &Size), EFI_SUCCESS);
  EXPECT_EQ(Base, kRange + 0xAF8);
  EXPECT_EQ(Read(Base, Size), ImageOf({0x200, 0x300}));
  const std::vector<host::CopyRecord> &Copies = Platform.MemoryServices().Copies();
  ASSERT_EQ(Copies.size(), 4u);
  EXPECT_EQ(Copies[0].Destination, kRange + 5 * 24);
  EXPECT_EQ(Copies[0].Source, kRange + 0xA00);
  EXPECT_EQ(Copies[0].Length, 0x300u);
  EXPECT_EQ(Copies[1].Destination, kRange + 0xAF8);
  EXPECT_EQ(Copies[1].Length, 8u);
  EXPECT_EQ(Copies[2].Destination, kRange + 0xB00);
  EXPECT_EQ(Copies[2].Source, kRange + 0xD00);
  EXPECT_EQ(Copies[3].Destination, kRange + 0xD00);
  EXPECT_EQ(Copies[3].Source, kRange + 5 * 24);
  // The flat list has to follow the move, or the last copy would read the overwritten source.
  EXPECT_EQ(ReadAddress(kRange, 2), kRange + 5u * 24);
  EXPECT_EQ(Platform.MemoryServices().OverlappingCopies(), 0u);
}

TEST_P(Coalesce, FirstBlockInTheListAreaMovesAndArrivesIntact) {
  // For two blocks the list area is 4 * 24 = 0x60 bytes, so the block at 0x10 through 0x4F would
  // be overwritten by the flat list.
  OneArray({{kRange + 0x10, 0x40}, {kBlocks, 0x100}});
  uint32_t Base = kRange, Size = 0x10000;
  ASSERT_EQ(Run(&Base, &Size), EFI_SUCCESS);
  EXPECT_EQ(Read(Base, Size), ImageOf({0x40, 0x100}));
  // The entry of the moved block, in the array outside the range, names its new place.
  EXPECT_EQ(ReadAddress(kLists, 0), kRange + 4u * 24);
}

TEST_P(Coalesce, WritesOutsideTheRangeOnlyTheAddressOfAMovedBlocksEntry) {
  OneArray({{kBlocks, 0x100}, {kRange + 0x10, 0x40}, {kBlocks + 0x1000, 0x80}});
  const std::vector<uint8_t> Lists = Read(kLists, 0x10000);
  const std::vector<uint8_t> Blocks = Read(kBlocks, 0x10000);
  uint32_t Base = kRange, Size = 0x10000;
  ASSERT_EQ(Run(&Base, &Size), EFI_SUCCESS);
  std::vector<uint8_t> Expected = Lists;
  const uint64_t Moved = ReadAddress(kLists, 1);
  EXPECT_TRUE(Moved >= kRange && Moved < kRange + 0x10000);
  // Entry 1 begins at byte 24 and its address lies 8 bytes in, behind the length. Only these 8
  // bytes may differ from the snapshot taken before the call.
  std::memcpy(&Expected[24 + 8], &Moved, 8);
  EXPECT_EQ(Read(kLists, 0x10000), Expected);
  EXPECT_EQ(Read(kBlocks, 0x10000), Blocks);
  EXPECT_EQ(Read(Base, Size), ImageOf({0x100, 0x40, 0x80}));
}

TEST_P(Coalesce, ChainedArraysInTheListAreaBothMoveAndStayLinked) {
  // Two arrays of one block each in the list area, the second below the first.
  const uint32_t First = kRange + 0x30, Second = kRange;
  FillPattern(kBlocks, 0x100, 1);
  FillPattern(kBlocks + 0x1000, 0x80, 2);
  WriteEntries(First, {Data(kBlocks, 0x100), Link(Second)});
  WriteEntries(Second, {Data(kBlocks + 0x1000, 0x80), End()});
  Variables.SetCapsuleUpdateData(First);
  Platform.MemoryServices().SetCopyLogging(true);
  uint32_t Base = kRange, Size = 0x10000;
  ASSERT_EQ(Run(&Base, &Size), EFI_SUCCESS);
  EXPECT_EQ(Read(Base, Size), ImageOf({0x100, 0x80}));
  uint32_t FirstCopy = 0, SecondCopy = 0;
  // Array moves are told from data copies by source and length: two entries make 48 bytes, while
  // the blocks are 0x100 and 0x80 long.
  for (const host::CopyRecord &Copy : Platform.MemoryServices().Copies()) {
    if (Copy.Source == First && Copy.Length == 48) {
      FirstCopy = Copy.Destination;
    }
    if (Copy.Source == Second && Copy.Length == 48) {
      SecondCopy = Copy.Destination;
    }
  }
  ASSERT_NE(FirstCopy, 0u);
  ASSERT_NE(SecondCopy, 0u);
  // The link in the moved first array must name the second array's new place, since the flat list
  // takes over the old one.
  EXPECT_EQ(ReadAddress(FirstCopy, 1), SecondCopy);
  EXPECT_EQ(ReadAddress(SecondCopy, 0), kBlocks + 0x1000u);
}

TEST_P(Coalesce, LastArrayOfOnlyTheEndEntryInTheListAreaMoves) {
  FillPattern(kBlocks, 0x100, 1);
  FillPattern(kBlocks + 0x1000, 0x80, 2);
  // The end entry sits at 0x18, exactly where entry 1 of the flat list is written, so the chain
  // would lose its end if that array stayed.
  WriteEntries(kLists, {Data(kBlocks, 0x100), Data(kBlocks + 0x1000, 0x80), Link(kRange + 0x18)});
  WriteEntries(kRange + 0x18, {End()});
  Variables.SetCapsuleUpdateData(kLists);
  Platform.MemoryServices().SetCopyLogging(true);
  uint32_t Base = kRange, Size = 0x10000;
  ASSERT_EQ(Run(&Base, &Size), EFI_SUCCESS);
  EXPECT_EQ(Read(Base, Size), ImageOf({0x100, 0x80}));
  ASSERT_FALSE(Platform.MemoryServices().Copies().empty());
  EXPECT_EQ(Platform.MemoryServices().Copies()[0].Source, kRange + 0x18);
  EXPECT_EQ(Platform.MemoryServices().Copies()[0].Length, 24u);
  EXPECT_EQ(ReadAddress(kLists, 2), Platform.MemoryServices().Copies()[0].Destination);
  // The flat list: three data entries and the end entry.
  EXPECT_EQ(ReadLength(kRange, 2), 0x80u);
  EXPECT_EQ(ReadLength(kRange, 3), 0u);
  EXPECT_EQ(ReadAddress(kRange, 3), 0u);
}

TEST_P(Coalesce, NoRoomToClearTheListAreaIsTooSmall) {
  // 100 one-byte blocks, the first in the list area; the array, outside the
  // list area, covers all of move area 1.
  const uint32_t Size = 2600;
  // The list area takes 102 entries, two more than there are blocks: 2448 bytes.
  const uint32_t ListEnd = kRange + 102 * 24;
  std::vector<Entry> Entries = {Data(kRange, 1)};
  for (uint32_t I = 1; I < 100; I++) {
    Entries.push_back(Data(kBlocks + I, 1));
  }
  Entries.push_back(End());
  // The 101 entries cover 2424 bytes from offset 2448, well past the end of the range at 2600. Not
  // even the single byte of the first block finds a free place.
  WriteEntries(ListEnd, Entries);
  Variables.SetCapsuleUpdateData(ListEnd);
  uint32_t Base = kRange, Caller = Size;
  EXPECT_EQ(Run(&Base, &Caller), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Caller, Size);
}

TEST_P(Coalesce, BlockUnderTheImageWithNoRoomBelowIsTooSmall) {
  // The smallest range: move area 2 is empty, and the block lies where its copy goes.
  OneArray({{kRange + 0x68, 0x100}});
  // The image begins at 0x168 - 0x108 = 0x60 and its data at 0x68, so the block already lies at
  // its own destination. It still counts as being in the way.
  uint32_t Base = kRange, Size = 0x168;
  EXPECT_EQ(Run(&Base, &Size), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Base, kRange);
  EXPECT_EQ(Size, 0x168u);
}

TEST_P(Coalesce, FindFreeRangeRestartsAfterEachCollision) {
  const uint32_t X = kRange;
  // The order matters. Starting at X, the search passes the first entry, hits the second and steps
  // to X + 0x100. Only a new pass from the first entry notices that this place is taken too and
  // goes on to X + 0x200.
  WriteEntries(kLists, {Data(X + 0x100, 0x100), Data(X, 0x100), End()});
  const auto *Chain = reinterpret_cast<const CAPSULE_BLOCK_DESCRIPTOR *>(kLists);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(MODULE_ROUTINE(FindFreeRange)(Chain, X, 0x10000, 0x80)), X + 0x200u);
}

TEST_P(Coalesce, FindFreeRangeAvoidsTheArrayItself) {
  const uint32_t X = kRange;
  WriteEntries(X, {Data(kBlocks, 0x100), End()});
  const auto *Chain = reinterpret_cast<const CAPSULE_BLOCK_DESCRIPTOR *>(X);
  // The array's two entries fill 48 bytes, and the first free byte is directly behind them.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(MODULE_ROUTINE(FindFreeRange)(Chain, X, 0x10000, 0x80)), X + 48u);
}

TEST_P(Coalesce, FindFreeRangeForMoreThanTheAreaIsNull) {
  WriteEntries(kLists, {Data(kBlocks, 0x100), End()});
  const auto *Chain = reinterpret_cast<const CAPSULE_BLOCK_DESCRIPTOR *>(kLists);
  EXPECT_EQ(MODULE_ROUTINE(FindFreeRange)(Chain, kRange, 0x100, 0x101), nullptr);
  // A request for exactly the whole area still fits; one byte more does not.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(MODULE_ROUTINE(FindFreeRange)(Chain, kRange, 0x100, 0x100)), kRange);
}

TEST_P(Coalesce, FindFreeRangeWithNoGapLeftIsNull) {
  // The blocks leave a single free byte at 0x80. Two bytes find no place, while one byte fits even
  // though it touches both neighbours.
  WriteEntries(kLists, {Data(kRange, 0x80), Data(kRange + 0x81, 0x7F), End()});
  const auto *Chain = reinterpret_cast<const CAPSULE_BLOCK_DESCRIPTOR *>(kLists);
  EXPECT_EQ(MODULE_ROUTINE(FindFreeRange)(Chain, kRange, 0x100, 2), nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(MODULE_ROUTINE(FindFreeRange)(Chain, kRange, 0x100, 1)), kRange + 0x80u);
}

// Runs each TEST_P of this fixture once for every module that BothModules gives.
INSTANTIATE_TEST_SUITE_P(Backends, Coalesce, BothModules(), ModuleTestName);

}  // namespace
}  // namespace capsule_test
