// The host model of QEMU's pflash where QEMU departs from a datasheet's
// device (as found on this machine's QEMU; the QEMU runs in
// PflashQemuTest.cpp hold the model to it), and the torn operations it makes.
#include <gtest/gtest.h>

#include "host/pflash/PflashModel.h"

namespace flash_test {
namespace {

constexpr uint32_t kSize = 0x10000;

TEST(PflashModel, BehavesAsQemusPflash) {
  host::PflashModel M(std::vector<uint8_t>(kSize, 0xFF));
  // Block erase takes effect at its setup cycle; reads answer the status everywhere.
  M.Bytes()[0x1000] = 0x12;
  M.Write8(0x1000, 0x20);
  EXPECT_EQ(M.Bytes()[0x1000], 0xFF);
  EXPECT_EQ(M.Read8(0x9999), 0x80);
  M.Write8(0x1000, 0xFF);
  EXPECT_TRUE(M.InReadArray());
  // Programming stores the byte, raising bits as no NOR flash would.
  M.Write8(0x10, 0x40);
  M.Write8(0x10, 0x0F);
  M.Write8(0x10, 0x40);
  M.Write8(0x10, 0xF0);
  M.Write8(0, 0xFF);
  EXPECT_EQ(M.Bytes()[0x10], 0xF0);
  EXPECT_EQ(M.BitsRaised(), 1u);
  // A buffer that leaves its 256-byte window is dropped, the rest of its
  // cycles taken as commands; one not confirmed is dropped too.
  M.Write8(0x2F8, 0xE8);
  M.Write8(0x2F8, 15);
  for (uint32_t I = 0; I < 16; I++) {
    M.Write8(0x2F8 + I, 0x44);
  }
  M.Write8(0x2F8, 0xD0);
  EXPECT_TRUE(M.InReadArray());
  EXPECT_EQ(M.Bytes()[0x2F8], 0xFF);
  M.Write8(0x400, 0xE8);
  M.Write8(0x400, 0);
  M.Write8(0x400, 0x33);
  M.Write8(0x400, 0xFF);
  EXPECT_EQ(M.Bytes()[0x400], 0xFF);
  EXPECT_EQ(M.Programs(), 2u) << "the two single-byte programs";
  EXPECT_EQ(M.Erases(), 1u);
}

TEST(PflashModel, TearsAnOperationPartlyOldPartlyNew) {
  std::mt19937 Random(11);
  for (const host::TearPattern Pattern :
       {host::TearPattern::Prefix, host::TearPattern::Bytes, host::TearPattern::Bits}) {
    for (int Round = 0; Round < 50; Round++) {
      std::vector<uint8_t> Image(kSize, 0xFF);
      std::vector<uint8_t> Data(256);
      for (uint8_t &B : Data) {
        B = static_cast<uint8_t>(Random() & 0x7F);  // every byte changes
      }
      host::TearOperation(&Image, {FLASH_OPERATION_PROGRAM, 0x100, 256, Data.data()}, Pattern, Random);
      size_t New = 0, Old = 0;
      for (size_t I = 0; I < 256; I++) {
        New += Image[0x100 + I] == Data[I];
        Old += Image[0x100 + I] == 0xFF;
        if (Pattern != host::TearPattern::Bits) {
          EXPECT_TRUE(Image[0x100 + I] == Data[I] || Image[0x100 + I] == 0xFF);
        }
        EXPECT_EQ(Image[0x100 + I] & ~(Data[I] | 0xFF), 0);
      }
      EXPECT_EQ(std::count(Image.begin(), Image.begin() + 0x100, 0xFF), 0x100) << "nothing outside its range";
      if (Pattern == host::TearPattern::Prefix) {
        EXPECT_GT(New, 0u);
        EXPECT_GT(Old, 0u);
        EXPECT_TRUE(std::equal(Data.begin(), Data.begin() + New, Image.begin() + 0x100)) << "a prefix";
      } else {
        EXPECT_NE(Image, std::vector<uint8_t>(kSize, 0xFF));
        EXPECT_LT(New, 256u);
      }

      std::vector<uint8_t> Block(kSize, 0x00);
      host::TearOperation(&Block, {FLASH_OPERATION_ERASE, 0x2345, 0x1000, nullptr}, Pattern, Random);
      const auto Erased = std::count(Block.begin() + 0x2000, Block.begin() + 0x3000, 0xFF);
      const auto Untouched = std::count(Block.begin() + 0x2000, Block.begin() + 0x3000, 0x00);
      EXPECT_TRUE(Erased < 0x1000 && (Pattern == host::TearPattern::Bits || Erased > 0)) << "partly erased";
      EXPECT_LT(Untouched, 0x1000);
      EXPECT_EQ(std::count(Block.begin(), Block.begin() + 0x2000, 0x00), 0x2000) << "only the block";
    }
  }
}

}  // namespace
}  // namespace flash_test
