// The platform core's reading of the assertion record, which both
// Foundations' status-code listeners use: the module's own record is read as
// its file, line and description, and a record is read only when its data
// type is the module's and both strings end inside the reporter's buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform-core/AssertRecord.h"

namespace {

const EFI_STATUS_CODE_DATA *AsData(const std::vector<uint8_t> &Buffer) {
  return reinterpret_cast<const EFI_STATUS_CODE_DATA *>(Buffer.data());
}

TEST(AssertRecord, TheDataTypeIsTheModules) {
  EXPECT_EQ(0, std::memcmp(&ASSERT_RECORD_DATA_TYPE, &AssertDataTypeGuid, sizeof(EFI_GUID)));
}

TEST(AssertRecord, TheModulesRecordIsReadThroughItsDescriptionsZero) {
  std::vector<uint8_t> Buffer(ASSERT_REPORT_BUFFER_SIZE, 0x41);
  ASSERT_EQ(BuildAssertRecord("Platform/File.cpp", 4321, "Count <= Limit", Buffer.size(), Buffer.data()), EFI_SUCCESS);
  ASSERT_RECORD_VIEW View;
  ASSERT_TRUE(ReadAssertRecord(AsData(Buffer), &View));
  EXPECT_STREQ(View.FileName, "Platform/File.cpp");
  EXPECT_STREQ(View.Description, "Count <= Limit");
  EXPECT_EQ(View.LineNumber, 4321u);
  EXPECT_EQ(View.Extent, ASSERT_RECORD_FIXED_SIZE + std::strlen("Platform/File.cpp") + std::strlen("Count <= Limit"));
}

// Strings that end at the buffer's last byte are read; one byte later they are not.
TEST(AssertRecord, StringsMustEndInsideTheReportersBuffer) {
  std::vector<uint8_t> Buffer(ASSERT_REPORT_BUFFER_SIZE + 8, 0x41);
  ASSERT_EQ(BuildAssertRecord("F", 1, "D", ASSERT_REPORT_BUFFER_SIZE, Buffer.data()), EFI_SUCCESS);
  const size_t Description = ASSERT_RECORD_FILE_OFFSET + 2;
  Buffer[Description + 1] = 0x41;  // the description now runs to wherever the next zero is
  Buffer[ASSERT_REPORT_BUFFER_SIZE - 1] = 0;
  ASSERT_RECORD_VIEW View;
  ASSERT_TRUE(ReadAssertRecord(AsData(Buffer), &View));
  EXPECT_EQ(View.Extent, ASSERT_REPORT_BUFFER_SIZE);
  Buffer[ASSERT_REPORT_BUFFER_SIZE - 1] = 0x41;
  Buffer[ASSERT_REPORT_BUFFER_SIZE] = 0;
  EXPECT_FALSE(ReadAssertRecord(AsData(Buffer), &View));
}

TEST(AssertRecord, OtherDataIsNotAnAssertionRecord) {
  std::vector<uint8_t> Buffer(ASSERT_REPORT_BUFFER_SIZE, 0);
  ASSERT_EQ(BuildAssertRecord("F", 1, "D", Buffer.size(), Buffer.data()), EFI_SUCCESS);
  ASSERT_RECORD_VIEW View;
  EXPECT_FALSE(ReadAssertRecord(nullptr, &View));
  std::vector<uint8_t> OtherHeader = Buffer;
  OtherHeader[0] = 24;
  EXPECT_FALSE(ReadAssertRecord(AsData(OtherHeader), &View));
  std::vector<uint8_t> OtherType = Buffer;
  OtherType[4 + 15] ^= 1;
  EXPECT_FALSE(ReadAssertRecord(AsData(OtherType), &View));
}

}  // namespace
