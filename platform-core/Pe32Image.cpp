/*
 * Decodes a 32-bit PE image held as plain bytes, judges it, and then either copies it to a
 * destination or rebases it where it lies. Pe32Parse fills PE32_HEADERS, and the section helpers
 * index the file from those headers without checking bounds again, so headers and bytes must
 * belong together. Loading and rebasing both enter through ParseLoadable and settle every refusal
 * before the first write to the image. One walker, StepRelocation, serves both the checking pass
 * and the patching pass, so the two agree on which words are targets.
 */
#include "platform-core/Pe32Image.h"

#include "platform-core/ByteOrder.h"

namespace {

constexpr UINT32 DOS_HEADER_SIZE = 64;
constexpr UINT32 DOS_LFANEW_OFFSET = 0x3C;
constexpr UINT32 PE_SIGNATURE = SignatureOf('P', 'E', '\0', '\0');
constexpr UINT32 FILE_HEADER_SIZE = 20;
constexpr UINT32 OPTIONAL_HEADER_FIXED_SIZE = 96;  // PE32, up to the data directories
constexpr UINT32 DIRECTORY_ENTRY_SIZE = 8;
constexpr UINT32 SECTION_HEADER_SIZE = 40;
constexpr UINT32 RELOCATION_BLOCK_HEADER_SIZE = 8;  // PageRVA, BlockSize
constexpr UINT16 RELOCATION_ABSOLUTE = 0;
constexpr UINT16 RELOCATION_HIGHLOW = 3;

// Optional-header fields, from its start.
constexpr UINT32 OPTIONAL_ENTRY_POINT = 16;
constexpr UINT32 OPTIONAL_IMAGE_BASE = 28;
constexpr UINT32 OPTIONAL_SECTION_ALIGNMENT = 32;
constexpr UINT32 OPTIONAL_FILE_ALIGNMENT = 36;
constexpr UINT32 OPTIONAL_SIZE_OF_IMAGE = 56;
constexpr UINT32 OPTIONAL_SIZE_OF_HEADERS = 60;
constexpr UINT32 OPTIONAL_SUBSYSTEM = 68;
constexpr UINT32 OPTIONAL_DIRECTORY_COUNT = 92;
static_assert(OPTIONAL_DIRECTORY_COUNT + 4 == OPTIONAL_HEADER_FIXED_SIZE, "the directories follow their count");

// True when [Offset, Offset + Length) lies in [0, Limit); no overflow in 64 bits.
constexpr bool Within(UINT64 Offset, UINT64 Length, UINT64 Limit) {
  // The subtraction runs only once Offset <= Limit is known, so it cannot wrap. With Offset 0x3FE,
  // Length 4 and Limit 0x400, 2 bytes remain and the range is refused.
  return Offset <= Limit && Length <= Limit - Offset;
}

// Zero needs its own test, because 0 & (0 - 1) is also 0.
constexpr bool IsPowerOfTwo(UINT32 Value) { return Value != 0 && (Value & (Value - 1)) == 0; }

// Returns the fault it records, so a caller can refuse in one statement. Report is written only
// here, so after a success it still holds whatever the caller had in it.
PE32_FAULT Refuse(PE32_REPORT *Report, PE32_FAULT Fault, UINT32 Index = 0, UINT64 A = 0, UINT64 B = 0, UINT64 C = 0) {
  if (Report != nullptr) {
    *Report = PE32_REPORT{Fault, Index, {A, B, C}};
  }
  return Fault;
}

// Requires the sections in ascending address order: each must start at or after the end of the one
// before, and the first at or after SizeOfHeaders. That rules out overlap in one pass, without
// comparing pairs.
PE32_FAULT CheckSections(const UINT8 *File, UINT32 Size, const PE32_HEADERS &H, PE32_REPORT *Report) {
  UINT64 PreviousEnd = H.SizeOfHeaders;
  for (UINT32 I = 0; I < H.SectionCount; I++) {
    const PE32_SECTION S = Pe32Section(File, H, I);
    // A section with no raw data is let through whatever its PointerToRawData says, since no byte
    // is read from there.
    if (S.SizeOfRawData != 0 && !Within(S.PointerToRawData, S.SizeOfRawData, Size)) {
      return Refuse(Report, PE32_FAULT::SECTION_RAW_OUTSIDE_FILE, I, S.PointerToRawData, S.SizeOfRawData, Size);
    }
    // Pe32Parse has already required a power-of-two SectionAlignment, so this never divides by
    // zero.
    if (S.VirtualAddress % H.SectionAlignment != 0) {
      return Refuse(Report, PE32_FAULT::SECTION_MISALIGNED, I, S.VirtualAddress, H.SectionAlignment);
    }
    if (S.VirtualAddress < PreviousEnd) {
      return Refuse(Report, PE32_FAULT::SECTION_OVERLAP, I, S.VirtualAddress);
    }
    // Summed in 64 bits: address 0xFFFFF000 with size 0x2000 would wrap to 0x1000 in 32 bits and
    // pass the test below.
    const UINT64 End = static_cast<UINT64>(S.VirtualAddress) + Pe32MemorySize(S);
    if (End > H.SizeOfImage) {
      return Refuse(Report, PE32_FAULT::SECTION_OUTSIDE_IMAGE, I, S.VirtualAddress, Pe32MemorySize(S), H.SizeOfImage);
    }
    PreviousEnd = End;
  }
  return PE32_FAULT::NONE;
}

// CheckSections must have passed first. As sections then cannot overlap, the first one that
// contains the entry point is the only one, and its flags decide. An entry in the headers or in a
// gap between sections finds none and gives false.
bool EntryInCode(const UINT8 *File, const PE32_HEADERS &H) {
  for (UINT32 I = 0; I < H.SectionCount; I++) {
    const PE32_SECTION S = Pe32Section(File, H, I);
    if (H.AddressOfEntryPoint >= S.VirtualAddress && H.AddressOfEntryPoint - S.VirtualAddress < Pe32MemorySize(S)) {
      return (S.Characteristics & (PE32_SECTION_CODE | PE32_SECTION_EXECUTABLE)) != 0;
    }
  }
  return false;
}

// The file offset of [Rva, Rva + Length) when it lies in the bytes one
// section loads from the file.
bool FileOffsetOf(const UINT8 *File, const PE32_HEADERS &H, UINT32 Rva, UINT32 Length, UINT32 *Offset) {
  for (UINT32 I = 0; I < H.SectionCount; I++) {
    const PE32_SECTION S = Pe32Section(File, H, I);
    // Measured against the bytes loaded from the file, not the memory size: a range reaching into
    // a section's zero-filled tail has no file bytes to point at.
    if (Rva >= S.VirtualAddress &&
        static_cast<UINT64>(Rva) + Length <= static_cast<UINT64>(S.VirtualAddress) + Pe32LoadedFromFile(S)) {
      *Offset = S.PointerToRawData + (Rva - S.VirtualAddress);
      return true;
    }
  }
  return false;
}

// One step of the walk over the relocation directory: the next HIGHLOW
// target (*Found true), the end (*Found false), or the fault that stops it.
// Each block: PageRVA, BlockSize (its header included), then 16-bit entries,
// the type in the top 4 bits and the offset in the page below. The block is
// checked at every step, so the walk stays bounded whatever the cursor holds.
PE32_FAULT StepRelocation(const UINT8 *File, const PE32_HEADERS &H, PE32_RELOCATION_CURSOR *C, UINT32 *Target,
                          bool *Found, PE32_REPORT *Report) {
  // The directory's range comes from H and not from the header bytes in File, so patching an image
  // in place does not move the walk's bounds.
  const PE32_DIRECTORY Dir = Pe32Directory(H, PE32_DIRECTORY_BASE_RELOCATION);
  const UINT8 *Base = File + H.RelocationsOffset;
  *Found = false;
  while (C->Block < Dir.Size) {
    const UINT32 Left = Dir.Size - C->Block;
    if (Left < RELOCATION_BLOCK_HEADER_SIZE) {
      return Refuse(Report, PE32_FAULT::RELOCATION_HEADER_CUT, 0, C->Block);
    }
    const UINT32 PageRva = ReadLittle32(Base + C->Block);
    const UINT32 BlockSize = ReadLittle32(Base + C->Block + 4);
    // A block of size 0 would never advance the cursor. With at least 8 bytes a block, the walk
    // must end.
    if (BlockSize < RELOCATION_BLOCK_HEADER_SIZE) {
      return Refuse(Report, PE32_FAULT::RELOCATION_BLOCK_TOO_SMALL, 0, C->Block, BlockSize);
    }
    if (BlockSize > Left) {
      return Refuse(Report, PE32_FAULT::RELOCATION_BLOCK_PAST_DIRECTORY, 0, C->Block, BlockSize);
    }
    if (BlockSize % 2 != 0) {
      return Refuse(Report, PE32_FAULT::RELOCATION_BLOCK_ODD, 0, C->Block, BlockSize);
    }
    if (PageRva >= H.SizeOfImage) {
      return Refuse(Report, PE32_FAULT::RELOCATION_PAGE_OUTSIDE, 0, C->Block, PageRva);
    }
    // Entry 0 marks a block just reached; its first entry lies behind the 8-byte header.
    if (C->Entry < RELOCATION_BLOCK_HEADER_SIZE) {
      C->Entry = RELOCATION_BLOCK_HEADER_SIZE;
    }
    // The block is used up, or held only its header. BlockSize was checked against Left, so the
    // new Block is at most Dir.Size and cannot wrap.
    if (C->Entry >= BlockSize) {
      C->Block += BlockSize;
      C->Entry = 0;
      continue;
    }
    // Entry number for the report, taken before the cursor moves on: byte offset 8 is entry 0,
    // offset 12 is entry 2.
    const UINT32 Index = (C->Entry - RELOCATION_BLOCK_HEADER_SIZE) / 2;
    const UINT16 Value = ReadLittle16(Base + C->Block + C->Entry);
    C->Entry += 2;
    const UINT16 Type = static_cast<UINT16>(Value >> 12);
    // ABSOLUTE entries are padding that fills a block out; they name no word to patch.
    if (Type == RELOCATION_ABSOLUTE) {
      continue;
    }
    if (Type != RELOCATION_HIGHLOW) {
      return Refuse(Report, PE32_FAULT::RELOCATION_TYPE, Index, C->Block, Type);
    }
    // For PageRva 0x2000 and Value 0x3A10, the type is 3 (HIGHLOW) and the target is 0x2000 +
    // 0xA10 = 0x2A10.
    const UINT64 At = static_cast<UINT64>(PageRva) + (Value & 0x0FFFu);
    // All 4 bytes of the word must fit, not just its first: the page check above says nothing
    // about a word that starts just before SizeOfImage.
    if (!Within(At, 4, H.SizeOfImage)) {
      return Refuse(Report, PE32_FAULT::RELOCATION_TARGET_OUTSIDE, Index, C->Block, At);
    }
    // A target inside the directory would change the walk as it is applied in place.
    if (At < static_cast<UINT64>(Dir.Rva) + Dir.Size && Dir.Rva < At + 4) {
      return Refuse(Report, PE32_FAULT::RELOCATION_TARGET_IN_DIRECTORY, Index, C->Block, At);
    }
    *Target = static_cast<UINT32>(At);
    *Found = true;
    return PE32_FAULT::NONE;
  }
  return PE32_FAULT::NONE;
}

// Sets RelocationsOffset before the first step, because StepRelocation reads the directory through
// it. The walk then goes to the end purely to check and count; no target is patched here. With no
// directory, both fields keep the 0 that Pe32Parse gave them.
PE32_FAULT CheckRelocations(const UINT8 *File, PE32_HEADERS *H, PE32_REPORT *Report) {
  const PE32_DIRECTORY Dir = Pe32Directory(*H, PE32_DIRECTORY_BASE_RELOCATION);
  if (Dir.Size == 0) {
    return PE32_FAULT::NONE;
  }
  if (!FileOffsetOf(File, *H, Dir.Rva, Dir.Size, &H->RelocationsOffset)) {
    return Refuse(Report, PE32_FAULT::RELOCATIONS_NOT_IN_SECTION, 0, Dir.Rva, Dir.Size);
  }
  PE32_RELOCATION_CURSOR Cursor = {};
  UINT32 Target;
  for (bool Found = true; Found;) {
    const PE32_FAULT Fault = StepRelocation(File, *H, &Cursor, &Target, &Found, Report);
    if (Fault != PE32_FAULT::NONE) {
      return Fault;
    }
    H->RelocationCount += Found ? 1 : 0;
  }
  return PE32_FAULT::NONE;
}

// Adds Delta (modulo 2^32, as the processor adds) to every HIGHLOW target in
// Image, reading the directory from File (which may be Image: no target lies
// in the directory), then writes NewBase into the ImageBase field.
void Relocate(const UINT8 *File, const PE32_HEADERS &H, UINT8 *Image, UINT32 NewBase) {
  // Taken from the parsed ImageBase, not the field in Image. Moving from 0xFFF00000 to 0x44000000
  // gives 0x44100000, and a word 0xFFF01234 wraps round to 0x44001234. When the base does not
  // change, Delta is 0 and the words keep their values.
  const UINT32 Delta = NewBase - H.ImageBase;
  PE32_RELOCATION_CURSOR Cursor = {};
  UINT32 Target;
  while (Pe32NextRelocation(File, H, &Cursor, &Target)) {
    WriteLittle32(Image + Target, ReadLittle32(Image + Target) + Delta);
  }
  WriteLittle32(Image + H.ImageBaseOffset, NewBase);
}

void CopyBytes(UINT8 *To, const UINT8 *From, UINT32 Length) {
  for (UINT32 I = 0; I < Length; I++) {
    To[I] = From[I];
  }
}

}  // namespace

// Decodes the header afresh from File at each call and does not check Index, so the caller keeps
// it below SectionCount.
PE32_SECTION Pe32Section(const UINT8 *File, const PE32_HEADERS &H, UINT32 Index) {
  const UINT8 *At = File + H.SectionTable + Index * SECTION_HEADER_SIZE;
  PE32_SECTION S;
  for (UINT32 I = 0; I < sizeof(S.Name); I++) {
    S.Name[I] = static_cast<CHAR8>(At[I]);
  }
  S.VirtualSize = ReadLittle32(At + 8);
  S.VirtualAddress = ReadLittle32(At + 12);
  S.SizeOfRawData = ReadLittle32(At + 16);
  S.PointerToRawData = ReadLittle32(At + 20);
  S.Characteristics = ReadLittle32(At + 36);
  return S;
}

PE32_DIRECTORY Pe32Directory(const PE32_HEADERS &H, UINT32 Index) {
  return Index < H.NumberOfRvaAndSizes ? H.Directories[Index] : PE32_DIRECTORY{0, 0};
}

// The checks build on one another: each length is proved before the bytes behind it are read, and
// each header field before a later check uses it. On a fault, *Headers stays partly filled and
// must not be used.
PE32_FAULT Pe32Parse(const UINT8 *File, UINT32 Size, PE32_HEADERS *Headers, PE32_REPORT *Report) {
  PE32_HEADERS &H = *Headers;
  H = PE32_HEADERS{};
  if (Size < DOS_HEADER_SIZE || File[0] != 'M' || File[1] != 'Z') {
    return Refuse(Report, PE32_FAULT::NO_DOS_HEADER);
  }
  // The 64-byte minimum just checked is what lets the field at 0x3C be read.
  const UINT32 PeOffset = ReadLittle32(File + DOS_LFANEW_OFFSET);
  if (!Within(PeOffset, 4 + FILE_HEADER_SIZE, Size)) {
    return Refuse(Report, PE32_FAULT::LFANEW_OUTSIDE, 0, PeOffset);
  }
  if (ReadLittle32(File + PeOffset) != PE_SIGNATURE) {
    return Refuse(Report, PE32_FAULT::NO_PE_SIGNATURE, 0, PeOffset);
  }
  const UINT8 *FileHeader = File + PeOffset + 4;
  H.Machine = ReadLittle16(FileHeader);
  H.SectionCount = ReadLittle16(FileHeader + 2);
  const UINT16 OptionalSize = ReadLittle16(FileHeader + 16);
  H.Characteristics = ReadLittle16(FileHeader + 18);
  if (H.Machine != PE32_MACHINE_I386) {
    return Refuse(Report, PE32_FAULT::MACHINE_NOT_I386, 0, H.Machine);
  }
  // Cannot wrap, since the signature and file header were just shown to end within Size.
  const UINT32 OptionalOffset = PeOffset + 4 + FILE_HEADER_SIZE;
  if (OptionalSize < OPTIONAL_HEADER_FIXED_SIZE) {
    return Refuse(Report, PE32_FAULT::OPTIONAL_HEADER_TOO_SMALL, 0, OptionalSize);
  }
  if (!Within(OptionalOffset, OptionalSize, Size)) {
    return Refuse(Report, PE32_FAULT::OPTIONAL_HEADER_CUT);
  }
  const UINT8 *Optional = File + OptionalOffset;
  H.Magic = ReadLittle16(Optional);
  if (H.Magic != PE32_MAGIC) {
    return Refuse(Report, PE32_FAULT::MAGIC_NOT_PE32, 0, H.Magic);
  }
  H.AddressOfEntryPoint = ReadLittle32(Optional + OPTIONAL_ENTRY_POINT);
  H.ImageBaseOffset = OptionalOffset + OPTIONAL_IMAGE_BASE;
  H.ImageBase = ReadLittle32(Optional + OPTIONAL_IMAGE_BASE);
  H.SectionAlignment = ReadLittle32(Optional + OPTIONAL_SECTION_ALIGNMENT);
  H.FileAlignment = ReadLittle32(Optional + OPTIONAL_FILE_ALIGNMENT);
  H.SizeOfImage = ReadLittle32(Optional + OPTIONAL_SIZE_OF_IMAGE);
  H.SizeOfHeaders = ReadLittle32(Optional + OPTIONAL_SIZE_OF_HEADERS);
  H.Subsystem = ReadLittle16(Optional + OPTIONAL_SUBSYSTEM);
  const UINT32 Directories = ReadLittle32(Optional + OPTIONAL_DIRECTORY_COUNT);
  // The directories must fit in the optional header's declared size: 16 of them need 96 + 16 * 8 =
  // 224 bytes. The cap also keeps the copy below within H.Directories.
  if (Directories > PE32_MAXIMUM_DIRECTORIES ||
      OPTIONAL_HEADER_FIXED_SIZE + DIRECTORY_ENTRY_SIZE * static_cast<UINT64>(Directories) > OptionalSize) {
    return Refuse(Report, PE32_FAULT::DIRECTORY_COUNT, 0, Directories, OptionalSize);
  }
  if (!IsPowerOfTwo(H.FileAlignment) || !IsPowerOfTwo(H.SectionAlignment) || H.SectionAlignment < H.FileAlignment) {
    return Refuse(Report, PE32_FAULT::ALIGNMENTS, 0, H.SectionAlignment, H.FileAlignment);
  }
  if (H.SectionCount == 0 || H.SectionCount > PE32_MAXIMUM_SECTIONS) {
    return Refuse(Report, PE32_FAULT::SECTION_COUNT, 0, H.SectionCount);
  }
  // The section table starts after the optional header's declared size, not after its last
  // directory, as the two can differ.
  H.SectionTable = OptionalOffset + OptionalSize;
  const UINT64 TableEnd = H.SectionTable + static_cast<UINT64>(H.SectionCount) * SECTION_HEADER_SIZE;
  if (TableEnd > Size) {
    return Refuse(Report, PE32_FAULT::SECTION_TABLE_CUT);
  }
  // The headers, as loaded, hold the optional header (whose ImageBase a load
  // rewrites) and the section table.
  if (H.SizeOfHeaders < TableEnd || H.SizeOfHeaders > Size || H.SizeOfHeaders > H.SizeOfImage) {
    return Refuse(Report, PE32_FAULT::SIZE_OF_HEADERS, 0, H.SizeOfHeaders);
  }
  H.NumberOfRvaAndSizes = Directories;
  for (UINT32 I = 0; I < Directories; I++) {
    const UINT8 *Entry = Optional + OPTIONAL_HEADER_FIXED_SIZE + DIRECTORY_ENTRY_SIZE * I;
    const PE32_DIRECTORY D = {ReadLittle32(Entry), ReadLittle32(Entry + 4)};
    // The certificate entry is exempt because its Rva is a file offset, which SizeOfImage does not
    // bound.
    if (I != PE32_DIRECTORY_CERTIFICATE && D.Size != 0 && !Within(D.Rva, D.Size, H.SizeOfImage)) {
      return Refuse(Report, PE32_FAULT::DIRECTORY_OUTSIDE_IMAGE, I, D.Rva, D.Size);
    }
    H.Directories[I] = D;
  }
  // Must precede the entry point and relocation checks, which both look addresses up in the
  // section table and count on its ranges being valid.
  const PE32_FAULT Sections = CheckSections(File, Size, H, Report);
  if (Sections != PE32_FAULT::NONE) {
    return Sections;
  }
  // An entry point of 0 is accepted as an image without one.
  if (H.AddressOfEntryPoint != 0 && !EntryInCode(File, H)) {
    return Refuse(Report, PE32_FAULT::ENTRY_OUTSIDE_CODE, 0, H.AddressOfEntryPoint);
  }
  return CheckRelocations(File, &H, Report);
}

bool Pe32FileLayoutIsMemoryLayout(const UINT8 *File, const PE32_HEADERS &H) {
  for (UINT32 I = 0; I < H.SectionCount; I++) {
    const PE32_SECTION S = Pe32Section(File, H, I);
    // The raw data must cover the whole memory size, since nothing zeroes a tail when the image is
    // not copied. Raw offset 0x400 for address 0x1000 fails, and so does raw size 0x200 for memory
    // size 0x300. Empty sections do not matter.
    if (Pe32MemorySize(S) != 0 && (S.PointerToRawData != S.VirtualAddress || S.SizeOfRawData < Pe32MemorySize(S))) {
      return false;
    }
  }
  return true;
}

bool Pe32NextRelocation(const UINT8 *File, const PE32_HEADERS &H, PE32_RELOCATION_CURSOR *Cursor, UINT32 *Target) {
  bool Found = false;
  // A fault and the end of the directory both give false. Pe32Parse has already walked the same
  // entries without a fault, so for an unchanged parsed image false means the end.
  return StepRelocation(File, H, Cursor, Target, &Found, nullptr) == PE32_FAULT::NONE && Found;
}

PE32_FAULT Pe32CheckLoadable(const PE32_HEADERS &H, UINT32 NewBase, PE32_REPORT *Report) {
  if (Pe32Directory(H, PE32_DIRECTORY_IMPORT).Size != 0) {
    return Refuse(Report, PE32_FAULT::IMPORTS);
  }
  // An image that stays at its own ImageBase needs no relocations, so their absence counts only
  // when it moves.
  if (NewBase != H.ImageBase && (Pe32Directory(H, PE32_DIRECTORY_BASE_RELOCATION).Size == 0 ||
                                 (H.Characteristics & PE32_FILE_RELOCS_STRIPPED) != 0)) {
    return Refuse(Report, PE32_FAULT::NOT_RELOCATABLE, 0, H.ImageBase, NewBase);
  }
  return PE32_FAULT::NONE;
}

namespace {

// Pe32Parse, then Pe32CheckLoadable for NewBase.
PE32_FAULT ParseLoadable(const UINT8 *File, UINT32 Size, UINT32 NewBase, PE32_HEADERS *Headers, PE32_REPORT *Report) {
  const PE32_FAULT Fault = Pe32Parse(File, Size, Headers, Report);
  return Fault != PE32_FAULT::NONE ? Fault : Pe32CheckLoadable(*Headers, NewBase, Report);
}

}  // namespace

PE32_FAULT Pe32Load(const UINT8 *File, UINT32 Size, UINT8 *Destination, UINT32 DestinationSize, UINT32 LoadAddress,
                    PE32_HEADERS *Headers, PE32_REPORT *Report) {
  const PE32_FAULT Fault = ParseLoadable(File, Size, LoadAddress, Headers, Report);
  if (Fault != PE32_FAULT::NONE) {
    return Fault;
  }
  const PE32_HEADERS &H = *Headers;
  if (DestinationSize < H.SizeOfImage) {
    return Refuse(Report, PE32_FAULT::DESTINATION_TOO_SMALL, 0, DestinationSize, H.SizeOfImage);
  }
  // Clearing all of SizeOfImage first leaves zeros in the gaps between sections and in the tails
  // that the file does not supply.
  for (UINT32 I = 0; I < H.SizeOfImage; I++) {
    Destination[I] = 0;
  }
  CopyBytes(Destination, File, H.SizeOfHeaders);
  for (UINT32 I = 0; I < H.SectionCount; I++) {
    const PE32_SECTION S = Pe32Section(File, H, I);
    CopyBytes(Destination + S.VirtualAddress, File + S.PointerToRawData, Pe32LoadedFromFile(S));
  }
  // Comes after the copies, because it adds to words already in Destination. The directory is
  // still read from File.
  Relocate(File, H, Destination, LoadAddress);
  // H refers to this same structure, so this must follow Relocate: set earlier, it would make
  // Delta 0 and leave each target unmoved.
  Headers->ImageBase = LoadAddress;
  return PE32_FAULT::NONE;
}

PE32_FAULT Pe32RebaseInPlace(UINT8 *Image, UINT32 Size, UINT32 NewAddress, PE32_HEADERS *Headers, PE32_REPORT *Report) {
  const PE32_FAULT Fault = ParseLoadable(Image, Size, NewAddress, Headers, Report);
  if (Fault != PE32_FAULT::NONE) {
    return Fault;
  }
  const PE32_HEADERS &H = *Headers;
  if (!Pe32FileLayoutIsMemoryLayout(Image, H)) {
    return Refuse(Report, PE32_FAULT::NOT_EXECUTE_IN_PLACE);
  }
  // A trial walk before any write. Parsing bounded the targets by SizeOfImage, which may exceed
  // Size: in a file of 0x3000 bytes, a target at 0x2FFE needs 2 bytes too many. Testing inside
  // Relocate instead would leave the image half patched on a refusal.
  PE32_RELOCATION_CURSOR Cursor = {};
  UINT32 Target;
  while (Pe32NextRelocation(Image, H, &Cursor, &Target)) {
    if (!Within(Target, 4, Size)) {
      return Refuse(Report, PE32_FAULT::RELOCATION_TARGET_PAST_FILE, 0, Target, Size);
    }
  }
  // Image is both source and target here, which works because no target lies in the directory
  // being walked.
  Relocate(Image, H, Image, NewAddress);
  Headers->ImageBase = NewAddress;
  return PE32_FAULT::NONE;
}

EFI_STATUS Pe32Status(PE32_FAULT Fault) {
  switch (Fault) {
    case PE32_FAULT::NONE:
      return EFI_SUCCESS;
    case PE32_FAULT::DESTINATION_TOO_SMALL:
      return EFI_BUFFER_TOO_SMALL;
    // Any fault added to the enum later lands here too, unless it gets a case of its own.
    default:
      return EFI_LOAD_ERROR;
  }
}
