#include "support/Assert.h"

#include "support/AsciiString.h"
#include "support/Memory.h"

extern "C" {

const EFI_GUID AssertDataTypeGuid = {0xDA571595, 0x4D99, 0x487C, {0x82, 0x7C, 0x26, 0x22, 0x67, 0x7D, 0x33, 0x07}};
const EFI_GUID AssertCallerGuid = {0xC9DCF469, 0xA7C4, 0x11D5, {0x87, 0xDA, 0x00, 0x06, 0x29, 0x45, 0xC3, 0xB9}};

EFI_STATUS BuildAssertRecord(const CHAR8 *FileName, UINT32 LineNumber, const CHAR8 *Description, UINTN BufferSize,
                             VOID *Buffer) {
  const UINTN FileLength = AsciiStrLength(FileName);
  const UINTN DescriptionLength = AsciiStrLength(Description);
  // Compared piecewise so that absurd string lengths cannot wrap the sum.
  if (FileLength > BufferSize || DescriptionLength > BufferSize - FileLength ||
      ASSERT_RECORD_FIXED_SIZE > BufferSize - FileLength - DescriptionLength) {
    return EFI_BUFFER_TOO_SMALL;
  }
  UINT8 *Record = static_cast<UINT8 *>(Buffer);
  EFI_STATUS_CODE_DATA Header;
  Header.HeaderSize = static_cast<UINT16>(ASSERT_RECORD_HEADER_SIZE);
  Header.Size = static_cast<UINT16>(FileLength + DescriptionLength + 12);
  Header.Type = AssertDataTypeGuid;
  MoveBytes(Record, &Header, sizeof(Header));
  MoveBytes(Record + ASSERT_RECORD_LINE_OFFSET, &LineNumber, sizeof(LineNumber));
  CHAR8 *Next = AsciiStrCopyEnd(reinterpret_cast<CHAR8 *>(Record + ASSERT_RECORD_FILE_OFFSET), FileName);
  (VOID) AsciiStrCopyEnd(Next, Description);
  return EFI_SUCCESS;
}

VOID ReportAssert(EFI_PEI_SERVICES **PeiServices, const CHAR8 *FileName, UINT32 LineNumber, const CHAR8 *Description) {
  // Cleared first so that the bytes the record leaves unwritten do not carry
  // stale stack contents to the status-code listeners.
  UINT8 Buffer[ASSERT_REPORT_BUFFER_SIZE];
  ZeroBytes(Buffer, sizeof(Buffer));
  const EFI_STATUS Built = BuildAssertRecord(FileName, LineNumber, Description, sizeof(Buffer), Buffer);
  // A refused record leaves nothing worth sending; the code itself still goes out.
  const EFI_STATUS_CODE_DATA *Data =
      EFI_ERROR(Built) ? nullptr : reinterpret_cast<const EFI_STATUS_CODE_DATA *>(Buffer);
  (VOID)(*PeiServices)
      ->ReportStatusCode(PeiServices, ASSERT_STATUS_CODE_TYPE, ASSERT_STATUS_CODE_VALUE, 0, &AssertCallerGuid, Data);
  BreakpointTrap();
}

VOID BreakpointTrap(VOID) { __asm__ volatile("int3"); }

}  // extern "C"
