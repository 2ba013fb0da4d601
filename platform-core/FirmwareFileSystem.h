// PI firmware volumes (FFS2), their files and the files' sections: the one
// walker that judges them, for the board (the module's PEIM file in its ROM,
// the PE32 section in a file) and for the host's volume tools and
// diagnostics. The volume header (zero vector, FFS2 GUID, "_FVH", length,
// header length and checksum, revision, block map, extended header), every
// file (size, state, header and data checksums, 8-byte alignment, a name seen
// once, erased gaps and free space) and every section of a file are checked
// before any of it is used; either erase polarity is honoured. A refusal
// names its fault and the values involved (FV_REPORT), from which the host
// words its messages. Freestanding: no library, no allocation.
#pragma once

#include "support/Base.h"

constexpr UINT32 FV_HEADER_SIZE = 56;  // without the block map
constexpr UINT32 FV_BLOCK_MAP_ENTRY_SIZE = 8;
constexpr UINT32 FV_SIGNATURE = SignatureOf('_', 'F', 'V', 'H');
constexpr UINT8 FV_REVISION = 2;
constexpr UINT32 FVB_ERASE_POLARITY = 0x00000800u;

// Volume header fields (EFI_FIRMWARE_VOLUME_HEADER): 16 bytes of ZeroVector
// first, the block map last, at FV_HEADER_SIZE.
constexpr UINT32 FV_OFFSET_FILE_SYSTEM = 16;
constexpr UINT32 FV_OFFSET_LENGTH = 32;
constexpr UINT32 FV_OFFSET_SIGNATURE = 40;
constexpr UINT32 FV_OFFSET_ATTRIBUTES = 44;
constexpr UINT32 FV_OFFSET_HEADER_LENGTH = 48;
constexpr UINT32 FV_OFFSET_CHECKSUM = 50;
constexpr UINT32 FV_OFFSET_EXT_HEADER = 52;
constexpr UINT32 FV_OFFSET_REVISION = 55;
constexpr UINT32 FV_OFFSET_BLOCK_MAP = FV_HEADER_SIZE;
static_assert(FV_OFFSET_REVISION + 1 == FV_OFFSET_BLOCK_MAP, "Revision is the fixed header's last byte");

// File header fields (EFI_FFS_FILE_HEADER).
constexpr UINT32 FFS_FILE_HEADER_SIZE = 24;
constexpr UINT32 FFS_OFFSET_HEADER_CHECKSUM = 16;
constexpr UINT32 FFS_OFFSET_FILE_CHECKSUM = 17;
constexpr UINT32 FFS_OFFSET_TYPE = 18;
constexpr UINT32 FFS_OFFSET_ATTRIBUTES = 19;
constexpr UINT32 FFS_OFFSET_SIZE = 20;
constexpr UINT32 FFS_OFFSET_STATE = 23;
constexpr UINT32 FFS_SECTION_HEADER_SIZE = 4;

constexpr UINT8 FV_FILE_TYPE_RAW = 0x01;
constexpr UINT8 FV_FILE_TYPE_PEIM = 0x06;
constexpr UINT8 FV_FILE_TYPE_PAD = 0xF0;
constexpr UINT8 FFS_SECTION_PE32 = 0x10;

constexpr UINT8 FFS_ATTRIB_LARGE_FILE = 0x01;
constexpr UINT8 FFS_ATTRIB_CHECKSUM = 0x40;
constexpr UINT8 FFS_FIXED_CHECKSUM = 0xAA;  // IntegrityCheck.File without FFS_ATTRIB_CHECKSUM

// File states, as the bits read with erase polarity 0.
constexpr UINT8 FFS_STATE_HEADER_CONSTRUCTION = 0x01;
constexpr UINT8 FFS_STATE_HEADER_VALID = 0x02;
constexpr UINT8 FFS_STATE_DATA_VALID = 0x04;
constexpr UINT8 FFS_STATE_MARKED_FOR_UPDATE = 0x08;
constexpr UINT8 FFS_STATE_DELETED = 0x10;
constexpr UINT8 FFS_STATE_HEADER_INVALID = 0x20;

// The FFS2 file-system GUID 8C8CE578-8A3D-4F1C-9935-896185C32DD3.
constexpr EFI_GUID FFS2_FILE_SYSTEM_GUID = {
    0x8C8CE578, 0x8A3D, 0x4F1C, {0x99, 0x35, 0x89, 0x61, 0x85, 0xC3, 0x2D, 0xD3}};

// A parsed volume.
struct FV_VOLUME {
  const UINT8 *Data;
  UINT32 Length;     // FvLength
  UINT32 FirstFile;  // offset of the first file's header
  bool ErasePolarity;
};

// A file of a parsed volume.
struct FV_FILE {
  UINT32 Offset;  // from the start of the volume
  EFI_GUID Name;
  UINT8 Type;
  UINT8 Attributes;
  UINT32 Size;  // header included
};

// A section of a checked file.
struct FV_SECTION {
  UINT32 Offset;  // of the section header, from the start of the file
  UINT8 Type;
  UINT32 DataOffset;  // from the start of the file
  UINT32 DataSize;
};

// Why a volume, file or section is refused. In FV_REPORT, At is the offset of
// the volume's field, file or section the fault names; Name the file's
// name for the file faults (and the file system's GUID for NOT_FFS2).
enum class FV_FAULT : UINT8 {
  NONE,
  VOLUME_HEADER_CUT,      // fewer than 56 bytes
  ZERO_VECTOR,            // not zero
  NOT_FFS2,               // Name: the file system's GUID
  NO_SIGNATURE,           // no "_FVH"
  LENGTH_PAST_DATA,       // [0] FvLength, [1] bytes given
  HEADER_LENGTH,          // [0] HeaderLength: no room for a block map, not 8-aligned or past FvLength
  HEADER_CHECKSUM,        // the header's 16-bit sum is not 0
  REVISION,               // [0] Revision
  BLOCK_MAP_ENTRY,        // At: an entry with a zero count or length
  BLOCK_MAP,              // no {0, 0} at HeaderLength, or the blocks do not cover FvLength
  EXT_HEADER,             // At: the extended header lies outside the volume
  FREE_SPACE_NOT_ERASED,  // At: where the free space starts
  FILE_HEADER_CUT,        // fewer than 24 bytes for a file header
  LARGE_FILE,             // FFS3 large files are not supported
  FILE_SIZE,              // [0] Size: below its header or past the volume
  FILE_STATE,             // [0] State: not that of a valid file
  FILE_HEADER_CHECKSUM,   // the header does not sum to 0
  FILE_DATA_CHECKSUM,     // the data does not sum to 0
  FILE_FIXED_CHECKSUM,    // [0] IntegrityCheck.File where a file without FFS_ATTRIB_CHECKSUM has 0xAA
  DELETED_FILE_SIZE,      // [0] Size of a deleted file: below its header or past the volume
  GAP_NOT_ERASED,         // At: the file after which the gap to 8-byte alignment is not erased
  DUPLICATE_NAME,         // At: the second file, [0] the first
  SECTION_HEADER_CUT,     // At: the section header is cut off by the end of the file
  SECTION_EXTENDED_SIZE,  // At: 0xFFFFFF, an extended size, which is not supported
  SECTION_SIZE,           // At; [0] Size: below its header or past the file
  NO_SUCH_SECTION,        // [0] the type looked for
  NO_SUCH_FILE,           // [0] the type looked for
};

struct FV_REPORT {
  FV_FAULT Fault;
  UINT32 At;
  EFI_GUID Name;
  UINT64 Values[2];
};

// True for the faults of one file's own header and data (FvCheckFile's).
constexpr bool FvIsFileFault(FV_FAULT Fault) {
  return Fault >= FV_FAULT::FILE_HEADER_CUT && Fault <= FV_FAULT::FILE_FIXED_CHECKSUM;
}

// The 8-bit sum of Length bytes, the 16-bit sum of Length / 2 little-endian
// words, and the 8-bit sum of a file header with State and
// IntegrityCheck.File counted as 0: the checksums a volume's builder sets.
UINT8 FvSum8(const UINT8 *Bytes, UINT32 Length);
UINT16 FvSum16(const UINT8 *Bytes, UINT32 Length);
UINT8 FvFileHeaderSum(const UINT8 *File);

// The 24-bit size of a file or section header.
constexpr UINT32 FvSize24(const UINT8 *Field) {
  return static_cast<UINT32>(Field[0]) | (static_cast<UINT32>(Field[1]) << 8) | (static_cast<UINT32>(Field[2]) << 16);
}

// Checks the volume header among the first Available bytes at Data, for a
// volume of at most Room bytes, reading nothing past Available: what
// FvParseVolume checks of the header, in its order, an FvLength over Room
// refused as LENGTH_PAST_DATA ([1] Room) and a HeaderLength past Available
// as VOLUME_HEADER_CUT; an extended header that lies past Available only for
// its place. FV_FAULT::NONE and, when Volume is not null, *Volume set (its
// FirstFile FvLength when the extended header was not read); otherwise the
// fault with *Report filled (Report may be null).
FV_FAULT FvCheckHeader(const UINT8 *Data, UINT32 Available, UINT64 Room, FV_VOLUME *Volume, FV_REPORT *Report);

// Parses and checks the volume in Data[0, Size): its header, then every file
// (FvCheckFile, deleted files only for their size), each 8-byte aligned, the
// gaps between and the free space after them erased, and no two files but
// pad files of one name. FV_FAULT::NONE and *Volume set, or the fault with
// *Report filled (Report may be null).
FV_FAULT FvParseVolume(const UINT8 *Data, UINT32 Size, FV_VOLUME *Volume, FV_REPORT *Report);

// The next file of a parsed volume that is not deleted, in order: *Cursor
// starts at 0. False after the last.
bool FvNextFile(const FV_VOLUME &Volume, UINT32 *Cursor, FV_FILE *File);

// The first file of Type in a parsed volume; NO_SUCH_FILE when there is none.
FV_FAULT FvFindFile(const FV_VOLUME &Volume, UINT8 Type, FV_FILE *File, FV_REPORT *Report);

// Checks the firmware file at File with Available bytes behind it: not a
// large file, its size within Available, a valid state under ErasePolarity,
// its header checksum and its data checksum (or the fixed 0xAA).
FV_FAULT FvCheckFile(const UINT8 *File, UINT32 Available, bool ErasePolarity, FV_REPORT *Report);

// Checks the sections of a checked file of FileSize bytes: each 4-byte
// aligned, its header whole, its size (not extended) covering its header and
// within the file.
FV_FAULT FvCheckSections(const UINT8 *File, UINT32 FileSize, FV_REPORT *Report);

// The next section of a checked file, in order: *Cursor starts at 0. False
// after the last.
bool FvNextSection(const UINT8 *File, UINT32 FileSize, UINT32 *Cursor, FV_SECTION *Section);

// Checks the sections of the file and gives the first of Type;
// NO_SUCH_SECTION when it has none.
FV_FAULT FvFindSection(const UINT8 *File, UINT32 FileSize, UINT8 Type, FV_SECTION *Section, FV_REPORT *Report);
