// The platform core's PE32 loader as the board runs it: what it refuses before
// writing a byte (the image the board's own loader once overran), what it
// answers the board's file loader, and a load of the smallest image it takes.
// The rules themselves, worded, are in tests/host/firmware/PeCoffTest.cpp, which reaches
// the same decoder through the host's wrapper.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform-core/Pe32Image.h"

namespace {

constexpr uint8_t kGuardByte = 0xC5;
constexpr size_t kGuard = 64;

void Put16(std::vector<uint8_t> &B, size_t At, uint16_t V) { std::memcpy(&B[At], &V, 2); }
void Put32(std::vector<uint8_t> &B, size_t At, uint32_t V) { std::memcpy(&B[At], &V, 4); }
uint32_t Get32(const uint8_t *At) {
  uint32_t V;
  std::memcpy(&V, At, 4);
  return V;
}

// Field offsets of the images below: the PE header at 0x40, a 96-byte optional
// header without directories at 0x58, one section header at 0xB8.
constexpr size_t kOptional = 0x58;
constexpr size_t kImageBaseField = kOptional + 28;
constexpr size_t kSizeOfImageField = kOptional + 56;
constexpr size_t kSizeOfHeadersField = kOptional + 60;
constexpr size_t kSectionTable = kOptional + 96;
constexpr uint32_t kImageBase = 0x00400000;

// A PE32 image of one 32-byte code section, its bytes in the file right after
// the section table (0xE0), in memory right after SizeOfHeaders = Headers:
// with Headers 0xE0 its file layout is its memory layout.
constexpr uint32_t kRawData = kSectionTable + 40;
std::vector<uint8_t> OneSectionImage(uint32_t Headers) {
  std::vector<uint8_t> B(kRawData + 0x20, 0);
  B[0] = 'M';
  B[1] = 'Z';
  Put32(B, 0x3C, 0x40);
  std::memcpy(&B[0x40], "PE\0\0", 4);
  Put16(B, 0x44, PE32_MACHINE_I386);
  Put16(B, 0x46, 1);   // NumberOfSections
  Put16(B, 0x54, 96);  // SizeOfOptionalHeader
  Put16(B, kOptional, PE32_MAGIC);
  Put32(B, kImageBaseField, kImageBase);
  Put32(B, kOptional + 32, 0x20);  // SectionAlignment
  Put32(B, kOptional + 36, 0x20);  // FileAlignment
  Put32(B, kSizeOfImageField, Headers + 0x20);
  Put32(B, kSizeOfHeadersField, Headers);
  std::memcpy(&B[kSectionTable], ".text", 5);
  Put32(B, kSectionTable + 8, 0x20);  // VirtualSize
  Put32(B, kSectionTable + 12, Headers);
  Put32(B, kSectionTable + 16, 0x20);  // SizeOfRawData
  Put32(B, kSectionTable + 20, kRawData);
  Put32(B, kSectionTable + 36, PE32_SECTION_CODE | PE32_SECTION_EXECUTABLE);
  for (uint32_t I = 0; I < 0x20; I++) {
    B[kRawData + I] = static_cast<uint8_t>(0x90 + I);
  }
  return B;
}

// A destination of exactly Size bytes between guards, as the board's pages
// would be were the image a page long.
struct Destination {
  explicit Destination(size_t Size) : Bytes(kGuard + Size + kGuard, kGuardByte), Size(Size) {}
  uint8_t *Data() { return Bytes.data() + kGuard; }
  // Pe32Load of File into it, for Address.
  PE32_FAULT Load(const std::vector<uint8_t> &File, uint32_t Address, PE32_REPORT *Report) {
    PE32_HEADERS Headers;
    return Pe32Load(File.data(), static_cast<UINT32>(File.size()), Data(), static_cast<UINT32>(Size), Address, &Headers,
                    Report);
  }
  bool GuardsHold() const {
    for (size_t I = 0; I < kGuard; I++) {
      if (Bytes[I] != kGuardByte || Bytes[kGuard + Size + I] != kGuardByte) {
        return false;
      }
    }
    return true;
  }
  bool Untouched() const {
    for (uint8_t B : Bytes) {
      if (B != kGuardByte) {
        return false;
      }
    }
    return true;
  }
  std::vector<uint8_t> Bytes;
  size_t Size;
};

TEST(Pe32Load, LoadsTheSmallestImageWithItsHeadersAndSection) {
  const std::vector<uint8_t> File = OneSectionImage(0xE0);
  Destination To(0x100);
  PE32_REPORT Report;
  ASSERT_EQ(To.Load(File, kImageBase, &Report), PE32_FAULT::NONE);
  EXPECT_EQ(0, std::memcmp(To.Data(), File.data(), File.size()));
  EXPECT_EQ(Get32(To.Data() + kImageBaseField), kImageBase);
  EXPECT_TRUE(To.GuardsHold());
  // Without relocations it cannot move.
  EXPECT_EQ(To.Load(File, kImageBase + 0x1000, &Report), PE32_FAULT::NOT_RELOCATABLE);
}

// The image the board's own loader once took: SizeOfHeaders (0x40) ends
// before the optional header, so the loaded image (0x60 bytes) ends before
// the ImageBase field that a load rewrites, 24 bytes past its end.
TEST(Pe32Load, HeadersThatDoNotCoverTheOptionalHeaderAreRefusedBeforeAByteIsWritten) {
  const std::vector<uint8_t> File = OneSectionImage(0x40);
  ASSERT_GT(kImageBaseField + 4, Get32(&File[kSizeOfImageField]));
  Destination To(0x60);
  PE32_REPORT Report;
  EXPECT_EQ(To.Load(File, kImageBase, &Report), PE32_FAULT::SIZE_OF_HEADERS);
  EXPECT_EQ(Report.Values[0], 0x40u);
  EXPECT_EQ(Pe32Status(Report.Fault), EFI_LOAD_ERROR);
  EXPECT_TRUE(To.Untouched());
}

// The fuzzer's input for the same fault (fuzz/corpus/pe-loader-fuzz): 126
// bytes, the PE header inside the DOS header (e_lfanew 4 doubles as the
// section alignment), no sections, a 20-byte image whose ImageBase field lies
// 36 bytes past its end.
TEST(Pe32Load, TheBoardsOverrunInputIsRefusedBeforeAByteIsWritten) {
  std::vector<uint8_t> File(126, 0);
  File[0] = 'M';
  File[1] = 'Z';
  std::memcpy(&File[4], "PE\0\0", 4);
  Put16(File, 8, PE32_MACHINE_I386);
  Put16(File, 24, 96);
  Put16(File, 28, PE32_MAGIC);
  Put32(File, 56, kImageBase);
  Put32(File, 0x3C, 4);
  Put32(File, 64, 4);
  Put32(File, 84, 20);
  Destination To(20);
  EXPECT_NE(To.Load(File, kImageBase, nullptr), PE32_FAULT::NONE);
  EXPECT_TRUE(To.Untouched());
}

TEST(Pe32Load, ADestinationBelowSizeOfImageIsTheBoardsBufferTooSmall) {
  const std::vector<uint8_t> File = OneSectionImage(0xE0);
  Destination To(0xFF);
  PE32_REPORT Report;
  EXPECT_EQ(To.Load(File, kImageBase, &Report), PE32_FAULT::DESTINATION_TOO_SMALL);
  EXPECT_EQ(Pe32Status(Report.Fault), EFI_BUFFER_TOO_SMALL);
  EXPECT_TRUE(To.Untouched());
}

}  // namespace
