// The pflash command driver on the host model of QEMU's pflash: the device
// identified by its CFI query, erases and programs read back and counted as
// the device counts them, the power cut after a budget of operations, and
// the errors a device can report.
#include <gtest/gtest.h>

#include <array>
#include <numeric>

#include "flash/FlashRig.h"
#include "platform-core/flash/FlashMap.h"

namespace flash_test {
namespace {

std::vector<uint8_t> Erased(size_t Size = FLASH_SIZE) { return std::vector<uint8_t>(Size, 0xFF); }

// The same seed gives the same bytes on each run, so a failure can be repeated.
std::vector<uint8_t> Pattern(size_t Length, uint32_t Seed) {
  std::mt19937 Random(Seed);
  std::vector<uint8_t> Bytes(Length);
  for (uint8_t &B : Bytes) {
    B = static_cast<uint8_t>(Random());
  }
  return Bytes;
}

TEST(PflashDriver, IdentifiesQemusGeometryByItsQuery) {
  FlashRig Rig(Erased());
  ASSERT_EQ(Rig.Started(), EFI_SUCCESS);
  EXPECT_EQ(Rig.Driver().Size, FLASH_SIZE);
  EXPECT_EQ(Rig.Driver().BlockSize, FLASH_ERASE_BLOCK_SIZE);
  EXPECT_EQ(Rig.Driver().WindowSize, FLASH_PROGRAM_WINDOW);
  // The driver has to leave query mode again, or later reads would return the CFI table instead of
  // the flash's contents.
  EXPECT_TRUE(Rig.Model().InReadArray());
  // Identifying the device spends nothing of an operation budget, so budgets count erases and
  // programs alone.
  EXPECT_EQ(Rig.Model().Operations(), 0u);
}

// A bus that answers every read from a CFI table (offsets 0 to 0x3F).
struct QueryBus {
  std::array<uint8_t, 0x40> Table = {};
  // The table repeats every 256 bytes, and offsets 0x40 to 0xFF of each repeat read as 0.
  static UINT8 Read(VOID *Context, UINT32 Offset) {
    const auto &T = static_cast<QueryBus *>(Context)->Table;
    return (Offset & 0xFF) < T.size() ? T[Offset & 0xFF] : 0;
  }
  // Commands are ignored, so the table answers in any mode and what PflashStart decides depends on
  // the table alone.
  static VOID Write(VOID *, UINT32, UINT8) {}
};

TEST(PflashDriver, RefusesDevicesItCannotDrive) {
  host::PflashModel Model(Erased());
  // The model's own table, then one change at a time.
  QueryBus Good;
  // 0x98 at 0x55 is the CFI query command; until the 0xFF below puts the model back to reading its
  // array, reads return the table.
  Model.Write8(0x55, 0x98);
  for (uint32_t I = 0; I < Good.Table.size(); I++) {
    Good.Table[I] = Model.Read8(I);
  }
  Model.Write8(0, 0xFF);
  // The sizes work out as follows. 4 MiB in 4 KiB blocks is 1024, stored less one as 0x3FF; a low
  // byte of 0 makes it 0x300, or 769 blocks, which do not add up to the device. The block size is
  // stored in units of 256 bytes, so 0x03 means 768 bytes.
  const struct {
    const char *What;
    uint32_t Offset;
    uint8_t Value;
  } Cases[] = {{"no QRY", 0x10, 'X'},
               {"the AMD command set", 0x13, 0x02},
               {"two erase-block regions", 0x2C, 2},
               {"blocks that miss the size", 0x2D, 0x00},
               {"a block size not a power of two", 0x2F, 0x03}};
  for (const auto &C : Cases) {
    QueryBus Bad = Good;
    Bad.Table[C.Offset] = C.Value;
    PFLASH_BUS Bus = {&Bad, QueryBus::Write, QueryBus::Read};
    PFLASH_DRIVER Driver;
    EXPECT_EQ(PflashStart(&Driver, &Bus, 0, nullptr, nullptr), EFI_UNSUPPORTED) << C.What;
  }
  PFLASH_BUS Bus = {&Good, QueryBus::Write, QueryBus::Read};
  PFLASH_DRIVER Driver;
  // The unchanged table is accepted through the same bus, which shows that the refusals above come
  // from the one changed byte.
  EXPECT_EQ(PflashStart(&Driver, &Bus, 0, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(PflashStart(&Driver, &Bus, 5, nullptr, nullptr), EFI_INVALID_PARAMETER) << "a budget needs a hook";
}

TEST(PflashDriver, ProgramsWindowByWindowAndCountsAsTheDeviceDoes) {
  FlashRig Rig(Erased());
  ASSERT_EQ(Rig.Started(), EFI_SUCCESS);
  std::vector<uint8_t> Expected = Rig.Bytes();
  // 1000 bytes from 0x10F0: 16 bytes in the first window, three whole ones, 216 in the last.
  const std::vector<uint8_t> Data = Pattern(1000, 7);
  ASSERT_EQ(PflashProgram(&Rig.Driver(), 0x10F0, Data.data(), 1000), EFI_SUCCESS);
  std::copy(Data.begin(), Data.end(), Expected.begin() + 0x10F0);
  EXPECT_EQ(Rig.Bytes(), Expected);
  // The model counts for itself, apart from the driver's own counter, and the two must agree for a
  // budget to cut at the same point on both.
  EXPECT_EQ(Rig.Model().Programs(), 5u);
  EXPECT_EQ(Rig.Driver().Operations, 5u);

  // The offset is rounded down to its block, 0x1000 to 0x1FFF. The program above ended at 0x14D7,
  // so all of its bytes go.
  ASSERT_EQ(PflashEraseBlock(&Rig.Driver(), 0x1234), EFI_SUCCESS) << "the block that holds the offset";
  std::fill(Expected.begin() + 0x1000, Expected.begin() + 0x2000, 0xFF);
  EXPECT_EQ(Rig.Bytes(), Expected);
  EXPECT_EQ(Rig.Driver().Operations, 6u);
  EXPECT_EQ(Rig.Model().Operations(), 6u);
  EXPECT_TRUE(Rig.Model().InReadArray());
  // The model lets a program turn 0 bits into 1, which real NOR flash cannot do, and counts the
  // bytes where it happens; a driver that erases first leaves the count at 0.
  EXPECT_EQ(Rig.Model().BitsRaised(), 0u);

  std::vector<uint8_t> Back(1000);
  ASSERT_EQ(PflashRead(&Rig.Driver(), 0x10F0, Back.data(), 1000), EFI_SUCCESS);
  EXPECT_EQ(Back, std::vector<uint8_t>(Expected.begin() + 0x10F0, Expected.begin() + 0x10F0 + 1000));
}

TEST(PflashDriver, CutsThePowerOnceTheBudgetIsSpent) {
  // Budget 4: one erase and three windows of a five-window program.
  FlashRig Rig(Erased(), 4);
  ASSERT_EQ(Rig.Started(), EFI_SUCCESS);
  ASSERT_EQ(PflashEraseBlock(&Rig.Driver(), 0x2000), EFI_SUCCESS);
  const std::vector<uint8_t> Data = Pattern(5 * 256, 3);
  // The erase takes one operation and the windows at 0x2000, 0x2100 and 0x2200 take the other
  // three, so the window at 0x2300 is the one prevented.
  EXPECT_EQ(PflashProgram(&Rig.Driver(), 0x2000, Data.data(), Data.size()), EFI_ABORTED);
  ASSERT_TRUE(Rig.Cut());
  EXPECT_EQ(Rig.Prevented().Kind, FLASH_OPERATION_PROGRAM);
  EXPECT_EQ(Rig.Prevented().Offset, 0x2300u);
  EXPECT_EQ(Rig.Prevented().Length, 256u);
  // The data can still be read here because the rig's hook copied it at the cut.
  EXPECT_TRUE(std::equal(Data.begin() + 0x300, Data.begin() + 0x400, Rig.Prevented().Data));
  EXPECT_TRUE(std::equal(Data.begin(), Data.begin() + 0x300, Rig.Bytes().begin() + 0x2000));
  // No tear pattern was given, so the prevented window and the one after it are left fully erased.
  EXPECT_TRUE(
      std::all_of(Rig.Bytes().begin() + 0x2300, Rig.Bytes().begin() + 0x2500, [](uint8_t B) { return B == 0xFF; }));
  EXPECT_TRUE(Rig.Model().InReadArray());

  // Nothing more, whatever is asked.
  EXPECT_EQ(PflashEraseBlock(&Rig.Driver(), 0), EFI_ABORTED);
  EXPECT_EQ(PflashProgram(&Rig.Driver(), 0, Data.data(), 1), EFI_ABORTED);
  EXPECT_EQ(Rig.Model().Operations(), 4u);
  EXPECT_EQ(Rig.Driver().Operations, 4u);
}

TEST(PflashDriver, ReportsTheDevicesErrorsAndBytesThatDoNotTake) {
  const std::vector<uint8_t> Data = Pattern(64, 5);
  {
    FlashRig Rig(Erased());
    Rig.Model().FailNextOperation();
    EXPECT_EQ(PflashEraseBlock(&Rig.Driver(), 0), EFI_DEVICE_ERROR) << "an erase error in the status";
    EXPECT_TRUE(Rig.Model().InReadArray());
    // The failure applies to one operation, so it is armed again for the program. The retry after
    // it succeeds only if the driver cleared the error bits from the status.
    Rig.Model().FailNextOperation();
    EXPECT_EQ(PflashProgram(&Rig.Driver(), 0, Data.data(), Data.size()), EFI_DEVICE_ERROR);
    EXPECT_EQ(PflashProgram(&Rig.Driver(), 0, Data.data(), Data.size()), EFI_SUCCESS) << "the status was cleared";
  }
  {
    std::vector<uint8_t> Image = Erased();
    // The byte starts as 0x00 so that sticking shows: one stuck at 0xFF would pass for erased. The
    // program below is the other way round, its byte stuck at 0xFF where the data needs another
    // value.
    Image[0x3010] = 0x00;
    FlashRig Rig(Image);
    Rig.Model().StickByte(0x3010);
    EXPECT_EQ(PflashEraseBlock(&Rig.Driver(), 0x3000), EFI_DEVICE_ERROR) << "a byte the erase did not clear";
    Rig.Model().StickByte(0x4005);
    EXPECT_EQ(PflashProgram(&Rig.Driver(), 0x4000, Data.data(), 16), EFI_DEVICE_ERROR) << "a byte that did not take";
    EXPECT_TRUE(Rig.Model().InReadArray());
  }
  FlashRig Rig(Erased());
  uint8_t Byte = 0;
  EXPECT_EQ(PflashEraseBlock(&Rig.Driver(), FLASH_SIZE), EFI_INVALID_PARAMETER);
  // Starts inside the flash and ends one byte past it, so the check has to cover the end of the
  // range and not just its offset.
  EXPECT_EQ(PflashProgram(&Rig.Driver(), FLASH_SIZE - 1, Data.data(), 2), EFI_INVALID_PARAMETER);
  EXPECT_EQ(PflashProgram(&Rig.Driver(), 0, nullptr, 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(PflashRead(&Rig.Driver(), FLASH_SIZE, &Byte, 1), EFI_INVALID_PARAMETER);
  // Bad arguments are turned down before the device erases or programs anything.
  EXPECT_EQ(Rig.Model().Operations(), 0u);
}

}  // namespace
}  // namespace flash_test
