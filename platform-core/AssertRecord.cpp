/*
 * Recognises an assertion record by its header size and data type GUID, then finds its two strings
 * by scanning for the zeros that end them. ReadAssertRecord copies no text: the view's pointers
 * lead into the record, so the view is usable only while those bytes stay in place.
 */
#include "platform-core/AssertRecord.h"

#include "platform-core/ByteOrder.h"

namespace {

// The offset just past the zero that ends the string at At, inside
// [0, ASSERT_REPORT_BUFFER_SIZE); 0 when there is none.
UINTN PastString(const CHAR8 *Record, UINTN At) {
  for (; At < ASSERT_REPORT_BUFFER_SIZE; At++) {
    if (Record[At] == '\0') {
      return At + 1;
    }
  }
  return 0;
}

bool SameGuid(const EFI_GUID &A, const EFI_GUID &B) {
  const UINT8 *X = reinterpret_cast<const UINT8 *>(&A), *Y = reinterpret_cast<const UINT8 *>(&B);
  for (UINTN I = 0; I < sizeof(EFI_GUID); I++) {
    if (X[I] != Y[I]) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool ReadAssertRecord(const EFI_STATUS_CODE_DATA *Data, ASSERT_RECORD_VIEW *View) {
  if (Data == nullptr || Data->HeaderSize != ASSERT_RECORD_HEADER_SIZE ||
      !SameGuid(Data->Type, ASSERT_RECORD_DATA_TYPE)) {
    return false;
  }
  const CHAR8 *Record = reinterpret_cast<const CHAR8 *>(Data);
  const UINTN Description = PastString(Record, ASSERT_RECORD_FILE_OFFSET);
  // PastString can use 0 for failure because an offset past a found zero is at least 1. A missing
  // file name end must skip this second scan, which would otherwise start at the record's header.
  const UINTN End = Description == 0 ? 0 : PastString(Record, Description);
  if (End == 0) {
    return false;
  }
  // Written only once both strings are known to end, so a refusal leaves *View untouched.
  View->FileName = Record + ASSERT_RECORD_FILE_OFFSET;
  View->Description = Record + Description;
  View->LineNumber = ReadLittle32(reinterpret_cast<const UINT8 *>(Record) + ASSERT_RECORD_LINE_OFFSET);
  View->Extent = End;
  return true;
}
