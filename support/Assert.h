// Failed-assertion reporting: an unrecovered-error status code that carries the
// ASSERT_STATUS_RECORD, then a breakpoint trap.
#pragma once

#include "support/PeiServices.h"

// The record that the platform's status-code listeners receive. n and m are
// the lengths of the file name and the description without their zeros.
//   0   2      header size, 20
//   2   2      data size, n + m + 12
//   4   16     data type GUID (AssertDataTypeGuid)
//   20  20     not written
//   40  4      line number
//   44  8      not written
//   52  n+1    file name with its zero
//   53+n m+1   description with its zero
constexpr UINTN ASSERT_RECORD_HEADER_SIZE = 20;
constexpr UINTN ASSERT_RECORD_LINE_OFFSET = 40;
constexpr UINTN ASSERT_RECORD_FILE_OFFSET = 52;
constexpr UINTN ASSERT_RECORD_FIXED_SIZE = 54;  // 52 bytes and both terminators
constexpr UINTN ASSERT_REPORT_BUFFER_SIZE = 1600;

constexpr UINT32 ASSERT_STATUS_CODE_TYPE = 0x90000002u;   // unrecovered error code
constexpr UINT32 ASSERT_STATUS_CODE_VALUE = 0x03030007u;  // software, PEI module, illegal software state

extern "C" {

extern const EFI_GUID AssertDataTypeGuid;  // DA571595-4D99-487C-827C-2622677D3307
extern const EFI_GUID AssertCallerGuid;    // C9DCF469-A7C4-11D5-87DA-00062945C3B9

// Lays out the assertion record in Buffer (BufferSize bytes). Returns
// EFI_BUFFER_TOO_SMALL, writing nothing, when the record (54 + n + m bytes)
// does not fit; else EFI_SUCCESS. Bytes the layout marks as not written keep
// their content.
EFI_STATUS BuildAssertRecord(const CHAR8 *FileName, UINT32 LineNumber, const CHAR8 *Description, UINTN BufferSize,
                             VOID *Buffer);

// Reports a failed assertion through ReportStatusCode (type 0x90000002, value
// 0x03030007, instance 0, caller AssertCallerGuid, the record as data) and then
// executes BreakpointTrap. Returns when the trap is resumed.
VOID ReportAssert(EFI_PEI_SERVICES **PeiServices, const CHAR8 *FileName, UINT32 LineNumber, const CHAR8 *Description);

// Executes the processor's breakpoint instruction (INT 3) and returns.
VOID BreakpointTrap(VOID);

}  // extern "C"
