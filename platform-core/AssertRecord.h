// The assertion record that a module's failed assertion carries as its status
// code's data (laid out in support/Assert.h), read as the Foundations' status
// code listeners read it: the emulator's log keeps the record through its
// description's zero, the board prints its file, line and description.
// Freestanding: it includes only the module's contract headers.
#pragma once

#include "support/Assert.h"

// The record's data type, DA571595-4D99-487C-827C-2622677D3307 (the module's
// AssertDataTypeGuid).
constexpr EFI_GUID ASSERT_RECORD_DATA_TYPE = {
    0xDA571595, 0x4D99, 0x487C, {0x82, 0x7C, 0x26, 0x22, 0x67, 0x7D, 0x33, 0x07}};

struct ASSERT_RECORD_VIEW {
  const CHAR8 *FileName;     // zero-terminated, inside the record
  const CHAR8 *Description;  // zero-terminated, inside the record
  UINT32 LineNumber;
  UINTN Extent;  // bytes from the record's start through the description's zero
};

// True and *View filled when Data is an assertion record: header size 20, data
// type ASSERT_RECORD_DATA_TYPE, and its file name and description each ended
// by a zero inside the reporter's buffer. Data must be null or lie at the
// start of ASSERT_REPORT_BUFFER_SIZE readable bytes (the record's own Size
// field counts less than its strings take, so the buffer bounds them).
bool ReadAssertRecord(const EFI_STATUS_CODE_DATA *Data, ASSERT_RECORD_VIEW *View);
