// The assertion status-code record as the platform's listeners read it, laid
// out here independently of the module's code.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host/platform/Platform.h"

namespace test_common {

// The record for File, Line and Expression; the bytes the layout leaves
// unwritten hold Unwritten.
inline std::vector<uint8_t> ExpectedAssertRecord(const std::string &File, uint32_t Line, const std::string &Expression,
                                                 uint8_t Unwritten) {
  std::vector<uint8_t> R(54 + File.size() + Expression.size(), Unwritten);
  const uint16_t HeaderSize = 20;
  const uint16_t DataSize = static_cast<uint16_t>(File.size() + Expression.size() + 12);
  // DA571595-4D99-487C-827C-2622677D3307 in stored form.
  const uint8_t DataType[16] = {0x95, 0x15, 0x57, 0xDA, 0x99, 0x4D, 0x7C, 0x48,
                                0x82, 0x7C, 0x26, 0x22, 0x67, 0x7D, 0x33, 0x07};
  std::memcpy(&R[0], &HeaderSize, 2);
  std::memcpy(&R[2], &DataSize, 2);
  std::memcpy(&R[4], DataType, 16);
  std::memcpy(&R[40], &Line, 4);
  std::memcpy(&R[52], File.c_str(), File.size() + 1);
  std::memcpy(&R[53 + File.size()], Expression.c_str(), Expression.size() + 1);
  return R;
}

// Checks that Record is the unrecovered-error status code of a failed
// assertion, with data, from the assertion's caller GUID.
inline void ExpectAssertStatusCode(const host::StatusCodeRecord &Record) {
  EXPECT_EQ(Record.Type, 0x90000002u);
  EXPECT_EQ(Record.Value, 0x03030007u);
  EXPECT_EQ(Record.Instance, 0u);
  EXPECT_EQ(host::GuidToString(Record.CallerId), "C9DCF469-A7C4-11D5-87DA-00062945C3B9");
  EXPECT_TRUE(Record.HasData);
}

}  // namespace test_common
