// PE32 (i386) images: the one decoder that judges them, for the board's file
// loader and for the host's loader, tools and diagnostics. Parsing checks every
// field it reads against the file and against SizeOfImage; loading copies an
// image into a destination with its base relocations applied; rebasing in
// place relocates an image whose file layout is its memory layout, as a
// firmware build does for execute-in-place. A refusal names its fault and the
// values involved (PE32_REPORT), from which the host words its messages.
// Freestanding: no library, no allocation; nothing here trusts the file.
#pragma once

#include "support/Base.h"

constexpr UINT16 PE32_MACHINE_I386 = 0x014C;
constexpr UINT16 PE32_MAGIC = 0x010B;
constexpr UINT16 PE32_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER = 11;
constexpr UINT16 PE32_FILE_RELOCS_STRIPPED = 0x0001;
constexpr UINT32 PE32_SECTION_CODE = 0x00000020u;
constexpr UINT32 PE32_SECTION_EXECUTABLE = 0x20000000u;
constexpr UINT32 PE32_SECTION_WRITABLE = 0x80000000u;

// Data-directory indices.
constexpr UINT32 PE32_DIRECTORY_EXPORT = 0;
constexpr UINT32 PE32_DIRECTORY_IMPORT = 1;
constexpr UINT32 PE32_DIRECTORY_CERTIFICATE = 4;  // holds a file offset, not an RVA
constexpr UINT32 PE32_DIRECTORY_BASE_RELOCATION = 5;

constexpr UINT32 PE32_MAXIMUM_DIRECTORIES = 16;
constexpr UINT32 PE32_MAXIMUM_SECTIONS = 96;

struct PE32_DIRECTORY {
  UINT32 Rva;
  UINT32 Size;
};

// A section header as the table holds it (Name not zero-terminated when 8 long).
struct PE32_SECTION {
  CHAR8 Name[8];
  UINT32 VirtualSize;
  UINT32 VirtualAddress;
  UINT32 SizeOfRawData;
  UINT32 PointerToRawData;
  UINT32 Characteristics;
};

// Bytes a section occupies in memory: its virtual size, or its raw size for
// linkers that leave the virtual size 0.
constexpr UINT32 Pe32MemorySize(const PE32_SECTION &S) { return S.VirtualSize != 0 ? S.VirtualSize : S.SizeOfRawData; }
// Bytes of a section that come from the file; the rest of it is zeroed.
constexpr UINT32 Pe32LoadedFromFile(const PE32_SECTION &S) {
  return S.SizeOfRawData < Pe32MemorySize(S) ? S.SizeOfRawData : Pe32MemorySize(S);
}

// What Pe32Parse learns from the headers; every offset and range in it has
// been checked against the file and SizeOfImage.
struct PE32_HEADERS {
  UINT16 Machine;
  UINT16 Characteristics;
  UINT16 Magic;
  UINT16 Subsystem;
  UINT32 AddressOfEntryPoint;
  UINT32 ImageBase;
  UINT32 SectionAlignment;
  UINT32 FileAlignment;
  UINT32 SizeOfImage;
  UINT32 SizeOfHeaders;
  UINT32 NumberOfRvaAndSizes;
  UINT32 ImageBaseOffset;  // file offset of the ImageBase field
  UINT32 SectionTable;     // file offset
  UINT16 SectionCount;
  PE32_DIRECTORY Directories[PE32_MAXIMUM_DIRECTORIES];  // zero beyond NumberOfRvaAndSizes
  UINT32 RelocationsOffset;                              // file offset of the relocation directory's bytes
  UINT32 RelocationCount;                                // HIGHLOW entries, the words a move rebases
};

// Why an image is refused. Values in PE32_REPORT, by fault:
enum class PE32_FAULT : UINT8 {
  NONE,
  NO_DOS_HEADER,                    // fewer than 64 bytes, or no "MZ"
  LFANEW_OUTSIDE,                   // [0] e_lfanew
  NO_PE_SIGNATURE,                  // [0] e_lfanew
  MACHINE_NOT_I386,                 // [0] Machine
  OPTIONAL_HEADER_TOO_SMALL,        // [0] SizeOfOptionalHeader
  OPTIONAL_HEADER_CUT,              // runs past the file
  MAGIC_NOT_PE32,                   // [0] Magic
  DIRECTORY_COUNT,                  // [0] NumberOfRvaAndSizes, [1] SizeOfOptionalHeader
  ALIGNMENTS,                       // [0] SectionAlignment, [1] FileAlignment
  SECTION_COUNT,                    // [0] NumberOfSections
  SECTION_TABLE_CUT,                // runs past the file
  SIZE_OF_HEADERS,                  // [0] SizeOfHeaders: below the section table, past the file or the image
  DIRECTORY_OUTSIDE_IMAGE,          // Index; [0] Rva, [1] Size
  SECTION_RAW_OUTSIDE_FILE,         // Index; [0] PointerToRawData, [1] SizeOfRawData, [2] file size
  SECTION_MISALIGNED,               // Index; [0] VirtualAddress, [1] SectionAlignment
  SECTION_OVERLAP,                  // Index; [0] VirtualAddress: overlaps the headers or the previous section
  SECTION_OUTSIDE_IMAGE,            // Index; [0] VirtualAddress, [1] memory size, [2] SizeOfImage
  ENTRY_OUTSIDE_CODE,               // [0] AddressOfEntryPoint
  RELOCATIONS_NOT_IN_SECTION,       // [0] Rva, [1] Size: not within one section's file data
  RELOCATION_HEADER_CUT,            // [0] block's directory offset: fewer than 8 bytes remain
  RELOCATION_BLOCK_TOO_SMALL,       // [0] offset, [1] block size
  RELOCATION_BLOCK_PAST_DIRECTORY,  // [0] offset, [1] block size
  RELOCATION_BLOCK_ODD,             // [0] offset, [1] block size
  RELOCATION_PAGE_OUTSIDE,          // [0] offset, [1] page RVA
  RELOCATION_TYPE,                  // Index: entry of the block; [0] offset, [1] type (only ABSOLUTE, HIGHLOW)
  RELOCATION_TARGET_OUTSIDE,        // Index; [0] offset, [1] target RVA
  RELOCATION_TARGET_IN_DIRECTORY,   // Index; [0] offset, [1] target RVA: it would rewrite the relocations
  IMPORTS,                          // the image imports from others, which no loader here binds
  NOT_RELOCATABLE,                  // [0] ImageBase, [1] new address: it must move but has no relocations
  DESTINATION_TOO_SMALL,            // [0] destination size, [1] SizeOfImage
  NOT_EXECUTE_IN_PLACE,             // the file layout is not the memory layout
  RELOCATION_TARGET_PAST_FILE,      // [0] target RVA, [1] file size (rebasing in place)
};

struct PE32_REPORT {
  PE32_FAULT Fault;
  UINT32 Index;  // the section, directory or relocation entry the fault names
  UINT64 Values[3];
};

// Parses and checks the image in File[0, Size): DOS header and e_lfanew, the
// PE signature, machine i386, PE32 magic, optional-header size and directory
// count (at most 16), power-of-two alignments (section >= file), 1 to 96
// sections, SizeOfHeaders covering the section table and within the file and
// the image, every directory but the certificates' within the image, each
// section's raw data within the file and its virtual range aligned, after the
// headers and the previous section and within SizeOfImage, a non-zero entry
// point in a code section, and the relocation directory block by block
// (within one section's file data, blocks of at least 8 bytes, whole entries
// and within the directory, pages within the image, entries ABSOLUTE or
// HIGHLOW, each target within the image and outside the directory).
// PE32_FAULT::NONE and *Headers filled, or the fault with *Report filled
// (Report may be null).
PE32_FAULT Pe32Parse(const UINT8 *File, UINT32 Size, PE32_HEADERS *Headers, PE32_REPORT *Report);

// Section Index (below Headers.SectionCount) of a parsed image.
PE32_SECTION Pe32Section(const UINT8 *File, const PE32_HEADERS &Headers, UINT32 Index);

// Directory Index of a parsed image; zero when the image has fewer.
PE32_DIRECTORY Pe32Directory(const PE32_HEADERS &Headers, UINT32 Index);

// True when each section's bytes lie in the file where they lie in memory
// (equal section and file alignment), so that the file can run where it is.
bool Pe32FileLayoutIsMemoryLayout(const UINT8 *File, const PE32_HEADERS &Headers);

// A walk over the HIGHLOW relocation targets of a parsed image, in directory
// order: start with PE32_RELOCATION_CURSOR{}, and each call gives the next
// target RVA in *Target; false after the last.
struct PE32_RELOCATION_CURSOR {
  UINT32 Block;  // the block's offset in the directory
  UINT32 Entry;  // byte offset of the next entry in the block, 0 before its header is read
};
bool Pe32NextRelocation(const UINT8 *File, const PE32_HEADERS &Headers, PE32_RELOCATION_CURSOR *Cursor, UINT32 *Target);

// Whether a parsed image can run at NewBase: IMPORTS when it imports,
// NOT_RELOCATABLE when it must move and has no relocations (or says they were
// stripped); else NONE.
PE32_FAULT Pe32CheckLoadable(const PE32_HEADERS &Headers, UINT32 NewBase, PE32_REPORT *Report);

// Parses File[0, Size) and loads it into Destination (DestinationSize bytes,
// at least SizeOfImage; it must not overlap File): headers and sections
// copied, the rest of SizeOfImage zeroed, base relocations applied so that it
// runs at LoadAddress, and the loaded headers' ImageBase set to LoadAddress.
// Nothing is written outside Destination[0, SizeOfImage), and nothing at all
// when it is refused. *Headers as parsed, ImageBase then LoadAddress.
PE32_FAULT Pe32Load(const UINT8 *File, UINT32 Size, UINT8 *Destination, UINT32 DestinationSize, UINT32 LoadAddress,
                    PE32_HEADERS *Headers, PE32_REPORT *Report);

// Parses the image in Image[0, Size) and rebases it where it lies for
// execution at NewAddress: its file layout must be its memory layout and
// every relocation target within the file. Nothing is written when it is
// refused. *Headers as parsed, ImageBase then NewAddress.
PE32_FAULT Pe32RebaseInPlace(UINT8 *Image, UINT32 Size, UINT32 NewAddress, PE32_HEADERS *Headers, PE32_REPORT *Report);

// The board's answer for a fault: EFI_BUFFER_TOO_SMALL for a destination too
// small, EFI_LOAD_ERROR for any other fault, EFI_SUCCESS for none.
EFI_STATUS Pe32Status(PE32_FAULT Fault);
