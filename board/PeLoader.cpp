/*
 * Copies a 32-bit PE image into memory section by section and patches its absolute addresses for
 * the new place. Both entry points go through ReadLayout, whose range checks let the copying in
 * Pe32Load use header and section offsets directly. Relocation blocks are read from the loaded
 * copy, not the file, so the sections must be in place first; each block is checked as it is
 * walked. An error in that walk leaves the destination partly patched, so its contents count only
 * on EFI_SUCCESS.
 */
#include "board/PeLoader.h"

#include "board/BoardRuntime.h"
#include "board/ByteOrder.h"

namespace {

constexpr UINT16 PE_MACHINE_I386 = 0x014C;
constexpr UINT16 PE32_MAGIC = 0x010B;
constexpr UINT32 PE_DIRECTORY_IMPORT = 1;
constexpr UINT32 PE_DIRECTORY_BASE_RELOCATION = 5;
constexpr UINT32 PE_SECTION_HEADER_SIZE = 40;
constexpr UINT16 PE_RELOCATION_ABSOLUTE = 0;
constexpr UINT16 PE_RELOCATION_HIGHLOW = 3;

// True when [Offset, Offset + Length) lies in [0, Limit); no overflow in 64 bits.
bool Within(UINT64 Offset, UINT64 Length, UINT64 Limit) { return Offset <= Limit && Length <= Limit - Offset; }

// The headers' fields the loader uses, each range already checked.
struct PE32_LAYOUT {
  UINT32 OptionalHeader;  // file offset
  UINT32 SectionTable;    // file offset
  UINT16 Sections;
  UINT32 ImageBase;
  UINT32 SizeOfHeaders;
  UINT32 Directories;
};

// Fills *Image and *L as it goes, before the later checks, so neither means anything after an
// error.
EFI_STATUS ReadLayout(const UINT8 *File, UINT32 FileSize, PE32_IMAGE *Image, PE32_LAYOUT *L) {
  // 0x40 bytes is the whole DOS header, so the 4-byte read at 0x3C below stays inside the file.
  if (FileSize < 0x40 || File[0] != 'M' || File[1] != 'Z') {
    return EFI_LOAD_ERROR;
  }
  const UINT32 PeOffset = ReadLittle32(File + 0x3C);
  // 24 bytes are the 4-byte signature and the 20-byte COFF header after it.
  if (!Within(PeOffset, 24, FileSize) || ReadLittle32(File + PeOffset) != 0x00004550u ||
      ReadLittle16(File + PeOffset + 4) != PE_MACHINE_I386) {
    return EFI_LOAD_ERROR;
  }
  L->Sections = ReadLittle16(File + PeOffset + 6);
  const UINT16 OptionalSize = ReadLittle16(File + PeOffset + 20);
  L->OptionalHeader = PeOffset + 24;
  // 96 is the fixed part of a PE32 optional header, up to the data directories, so every field
  // read below, the last at 92, is covered.
  if (OptionalSize < 96 || !Within(L->OptionalHeader, OptionalSize, FileSize) ||
      ReadLittle16(File + L->OptionalHeader) != PE32_MAGIC) {
    return EFI_LOAD_ERROR;
  }
  const UINT8 *Optional = File + L->OptionalHeader;
  Image->AddressOfEntryPoint = ReadLittle32(Optional + 16);
  L->ImageBase = ReadLittle32(Optional + 28);
  Image->SizeOfImage = ReadLittle32(Optional + 56);
  L->SizeOfHeaders = ReadLittle32(Optional + 60);
  L->Directories = ReadLittle32(Optional + 92);
  // Each directory takes 8 bytes: an optional header of 224 bytes has room for (224 - 96) / 8 =
  // 16.
  if (L->Directories > (OptionalSize - 96u) / 8u) {
    return EFI_LOAD_ERROR;
  }
  L->SectionTable = L->OptionalHeader + OptionalSize;
  // The header size is held against both file and image because Pe32Load copies that many bytes
  // from one to the other.
  if (!Within(L->SectionTable, static_cast<UINT64>(L->Sections) * PE_SECTION_HEADER_SIZE, FileSize) ||
      L->SizeOfHeaders > FileSize || L->SizeOfHeaders > Image->SizeOfImage ||
      Image->AddressOfEntryPoint >= Image->SizeOfImage) {
    return EFI_LOAD_ERROR;
  }
  for (UINT32 I = 0; I < L->Sections; I++) {
    const UINT8 *Section = File + L->SectionTable + I * PE_SECTION_HEADER_SIZE;
    const UINT32 VirtualSize = ReadLittle32(Section + 8), VirtualAddress = ReadLittle32(Section + 12);
    const UINT32 RawSize = ReadLittle32(Section + 16), RawOffset = ReadLittle32(Section + 20);
    // Only the smaller size is ever copied, so only that much must lie in the file. Raw 0x200 with
    // virtual 0x1000 leaves 0xE00 bytes zero; raw 0x200 with virtual 0x1A4 drops the file padding.
    const UINT32 Copied = RawSize < VirtualSize ? RawSize : VirtualSize;
    if (!Within(VirtualAddress, VirtualSize, Image->SizeOfImage) || !Within(RawOffset, Copied, FileSize)) {
      return EFI_LOAD_ERROR;
    }
  }
  return EFI_SUCCESS;
}

// Directory Index of the optional header; zero when the image has fewer.
void Directory(const UINT8 *File, const PE32_LAYOUT &L, UINT32 Index, UINT32 *Rva, UINT32 *Size) {
  *Rva = 0;
  *Size = 0;
  if (Index < L.Directories) {
    *Rva = ReadLittle32(File + L.OptionalHeader + 96 + 8 * Index);
    *Size = ReadLittle32(File + L.OptionalHeader + 100 + 8 * Index);
  }
}

}  // namespace

EFI_STATUS Pe32ReadHeaders(const UINT8 *File, UINT32 FileSize, PE32_IMAGE *Image) {
  PE32_LAYOUT L;
  return ReadLayout(File, FileSize, Image, &L);
}

EFI_STATUS Pe32Load(const UINT8 *File, UINT32 FileSize, UINT8 *Destination, UINT32 DestinationSize, PE32_IMAGE *Image) {
  PE32_LAYOUT L;
  const EFI_STATUS Status = ReadLayout(File, FileSize, Image, &L);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Checked before the first write, so a destination that is too small is left untouched.
  if (Image->SizeOfImage > DestinationSize) {
    return EFI_BUFFER_TOO_SMALL;
  }
  UINT32 ImportRva, ImportSize;
  Directory(File, L, PE_DIRECTORY_IMPORT, &ImportRva, &ImportSize);
  if (ImportSize != 0) {
    return EFI_LOAD_ERROR;  // nothing on the board could resolve an import
  }
  // Zeroing comes first because the copies below leave gaps, such as uninitialised data, that must
  // read as zero. File must not overlap Destination, or this would wipe the source.
  BoardZero(Destination, Image->SizeOfImage);
  BoardCopy(Destination, File, L.SizeOfHeaders);
  for (UINT32 I = 0; I < L.Sections; I++) {
    const UINT8 *Section = File + L.SectionTable + I * PE_SECTION_HEADER_SIZE;
    const UINT32 VirtualSize = ReadLittle32(Section + 8), VirtualAddress = ReadLittle32(Section + 12);
    const UINT32 RawSize = ReadLittle32(Section + 16), RawOffset = ReadLittle32(Section + 20);
    BoardCopy(Destination + VirtualAddress, File + RawOffset, RawSize < VirtualSize ? RawSize : VirtualSize);
  }

  // Each relocation block: PageRVA, BlockSize (header included), then 16-bit
  // entries, the type in the top 4 bits and the offset in the page below.
  const UINT32 Delta = static_cast<UINT32>(reinterpret_cast<UINTN>(Destination)) - L.ImageBase;
  // Delta above wraps modulo 2^32, so moving down works too: ImageBase 0x00400000 loaded at
  // 0x00100000 gives 0xFFD00000, and a stored 0x00401234 becomes 0x00101234.
  UINT32 RelocRva, RelocSize;
  Directory(File, L, PE_DIRECTORY_BASE_RELOCATION, &RelocRva, &RelocSize);
  if (!Within(RelocRva, RelocSize, Image->SizeOfImage)) {
    return EFI_LOAD_ERROR;
  }
  for (UINT32 At = 0; At + 8 <= RelocSize;) {
    const UINT8 *Block = Destination + RelocRva + At;
    const UINT32 PageRva = ReadLittle32(Block), BlockSize = ReadLittle32(Block + 4);
    // A size below 8 could not cover the block's own header, and 0 would keep the loop at the same
    // block for ever; a larger one than what remains would run past the directory.
    if (BlockSize < 8 || BlockSize > RelocSize - At) {
      return EFI_LOAD_ERROR;
    }
    for (UINT32 Entry = 8; Entry + 2 <= BlockSize; Entry += 2) {
      const UINT16 Value = ReadLittle16(Block + Entry);
      const UINT16 Type = static_cast<UINT16>(Value >> 12);
      // Value 0x3010 in page 0x2000 is type 3 at target 0x2010. The sum is 64-bit so that a
      // PageRva near 4 GiB cannot wrap back into the image.
      const UINT64 Target = static_cast<UINT64>(PageRva) + (Value & 0x0FFFu);
      // Absolute entries only pad a block to its alignment, so they are skipped before their
      // target is checked.
      if (Type == PE_RELOCATION_ABSOLUTE) {
        continue;
      }
      if (Type != PE_RELOCATION_HIGHLOW || !Within(Target, 4, Image->SizeOfImage)) {
        return EFI_LOAD_ERROR;
      }
      UINT8 *Word = Destination + static_cast<UINT32>(Target);
      WriteLittle32(Word, ReadLittle32(Word) + Delta);
    }
    At += BlockSize;
  }
  // The loaded headers say where the image now lies.
  WriteLittle32(Destination + L.OptionalHeader + 28, L.ImageBase + Delta);
  return EFI_SUCCESS;
}
