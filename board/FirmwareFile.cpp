/*
 * Walks a firmware volume's files, then one file's sections, by offsets, and returns pointers into
 * the volume itself; nothing is copied, so the volume must stay readable while a result is in use.
 * FindPeimFile holds each file's size against the volume's end, while FindPe32Section takes its
 * bound from the file's own header and so relies on a file checked beforehand, such as one
 * FindPeimFile returned.
 */
#include "board/FirmwareFile.h"

#include "board/ByteOrder.h"

namespace {

constexpr UINT32 FV_HEADER_SIGNATURE = SignatureOf('_', 'F', 'V', 'H');
constexpr UINT32 FFS_FILE_HEADER_SIZE = 24;
constexpr UINT8 FFS_ATTRIB_LARGE_FILE = 0x01;
// A valid file's state bits (header construction, header valid, data valid),
// stored inverted under erase polarity 1; later bits (deleted) stay set.
constexpr UINT8 FILE_STATE_VALID_BITS = 0x07;
constexpr UINT8 FILE_STATE_DELETED = 0x10;

bool HeaderChecksumHolds(const UINT8 *File) {
  // The 8-bit sum of the header is zero with State and IntegrityCheck.File counted as zero.
  UINT8 Sum = 0;
  for (UINT32 I = 0; I < FFS_FILE_HEADER_SIZE; I++) {
    if (I != 17 && I != 23) {
      Sum = static_cast<UINT8>(Sum + File[I]);
    }
  }
  return Sum == 0;
}

}  // namespace

const UINT8 *FindPeimFile(const UINT8 *Volume, UINT32 Limit) {
  // 56 bytes is the volume header without its block map; it covers the reads below, the last of
  // which ends at offset 50.
  if (Limit < 56 || ReadLittle32(Volume + 40) != FV_HEADER_SIGNATURE) {
    return nullptr;
  }
  const UINT64 Length =
      static_cast<UINT64>(ReadLittle32(Volume + 32)) | (static_cast<UINT64>(ReadLittle32(Volume + 36)) << 32);
  const UINT16 HeaderLength = ReadLittle16(Volume + 48);
  if (Length > Limit || HeaderLength < 56 || HeaderLength > Length) {
    return nullptr;
  }
  const UINT32 End = static_cast<UINT32>(Length);
  for (UINT32 At = (HeaderLength + 7u) & ~7u; At + FFS_FILE_HEADER_SIZE <= End;) {
    const UINT8 *File = Volume + At;
    if (ReadLittle32(File) == 0xFFFFFFFFu && ReadLittle32(File + 4) == 0xFFFFFFFFu) {
      return nullptr;  // free space: no further files
    }
    const UINT32 Size = ReadLittle24(File + 20);
    const UINT8 State = static_cast<UINT8>(~File[23]);
    // A malformed header ends the search, because its size cannot be used to find the next file.
    if ((File[19] & FFS_ATTRIB_LARGE_FILE) != 0 || Size < FFS_FILE_HEADER_SIZE || Size > End - At ||
        !HeaderChecksumHolds(File)) {
      return nullptr;
    }
    if ((State & FILE_STATE_VALID_BITS) == FILE_STATE_VALID_BITS && (State & FILE_STATE_DELETED) == 0 &&
        File[18] == FV_FILE_TYPE_PEIM) {
      return File;
    }
    // Files start on 8-byte boundaries from the volume's start: 29 bytes at offset 72 end at 101,
    // so the next header is at 104.
    At = (At + Size + 7u) & ~7u;
  }
  return nullptr;
}

bool FindPe32Section(const UINT8 *File, const UINT8 **Data, UINT32 *Size) {
  const UINT32 FileSize = ReadLittle24(File + 20);
  for (UINT32 At = FFS_FILE_HEADER_SIZE; At + 4 <= FileSize;) {
    const UINT32 SectionSize = ReadLittle24(File + At);
    if (SectionSize < 4 || SectionSize > FileSize - At) {
      return false;
    }
    if (File[At + 3] == SECTION_PE32) {
      *Data = File + At + 4;
      *Size = SectionSize - 4;
      return true;
    }
    // Sections are aligned to 4 bytes from the file's start: 10 bytes at 24 end at 34, so the next
    // is at 36.
    At = (At + SectionSize + 3u) & ~3u;
  }
  return false;
}
