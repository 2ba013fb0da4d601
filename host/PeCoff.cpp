/*
 * Parses 32-bit i386 PE images and moves them to a chosen address, either by copying them into
 * their memory layout or by patching them where they lie. ParsePe32 checks headers, then sections,
 * then relocations, with later stages relying on ranges that earlier ones have established, and
 * keeps the results in PeInfo. The two moving functions parse, ask CheckLoadable whether the move
 * is possible, and patch from the collected relocation list. Export lookup works on an image in
 * its memory layout and checks the export tables as it walks them.
 */
#include "host/PeCoff.h"

#include <cstring>

#include "host/Diagnostics.h"

namespace host {

namespace {

// The last 4 of these bytes, at 0x3C, hold the offset of the PE header.
constexpr uint32_t kDosHeaderSize = 64;
constexpr uint32_t kFileHeaderSize = 20;
constexpr uint32_t kOptionalHeaderFixedSize = 96;  // PE32, up to the data directories
constexpr uint32_t kSectionHeaderSize = 40;
constexpr uint32_t kMaxSections = 96;
constexpr uint32_t kMaxDirectories = 16;
constexpr uint32_t kExportDirectorySize = 40;
constexpr uint16_t kFileRelocsStripped = 0x0001;
constexpr uint32_t kSectionCode = 0x00000020u;
constexpr uint16_t kRelocAbsolute = 0;
constexpr uint16_t kRelocHighLow = 3;

// Bounded little-endian reads of a byte range.
class Bytes {
 public:
  Bytes(const uint8_t *Data, size_t Size) : Data_(Data), Size_(Size) {}
  // Subtracting instead of adding keeps huge values from wrapping: with 100 bytes, offset 96 and
  // length 8, the test 8 <= 4 fails.
  bool Holds(uint64_t Offset, uint64_t Length) const { return Offset <= Size_ && Length <= Size_ - Offset; }
  // The reads are unchecked, so the range has to be established beforehand, as with Holds; memcpy
  // permits odd offsets.
  uint16_t U16(uint64_t Offset) const {
    uint16_t V;
    std::memcpy(&V, Data_ + Offset, sizeof(V));
    return V;
  }
  uint32_t U32(uint64_t Offset) const {
    uint32_t V;
    std::memcpy(&V, Data_ + Offset, sizeof(V));
    return V;
  }
  const uint8_t *At(uint64_t Offset) const { return Data_ + Offset; }
  size_t Size() const { return Size_; }

 private:
  const uint8_t *Data_;
  size_t Size_;
};

// Refusing 0 matters too, since ParseSections divides by the section alignment.
constexpr bool IsPowerOfTwo(uint32_t Value) { return Value != 0 && (Value & (Value - 1)) == 0; }

// Bytes a section occupies in memory: its virtual size, or its raw size for
// linkers that leave the virtual size 0.
uint32_t MemorySize(const PeSection &S) { return S.VirtualSize != 0 ? S.VirtualSize : S.SizeOfRawData; }

// Bytes of a section that come from the file.
uint32_t LoadedFromFile(const PeSection &S) {
  // Virtual size 0x123 with 0x200 raw bytes gives 0x123, leaving the file's padding behind;
  // virtual size 0x300 with 0x200 raw bytes gives 0x200, and the rest is zero in memory.
  return S.SizeOfRawData < MemorySize(S) ? S.SizeOfRawData : MemorySize(S);
}

// The caller has checked that the table lies in the file and that the alignment is not 0. Sections
// must come in ascending order, so comparing with the previous end is enough to rule out overlap.
bool ParseSections(const Bytes &File, uint64_t TableOffset, uint32_t Count, PeInfo *Info, std::string *Error) {
  // Starting from SizeOfHeaders keeps the first section off the headers, which occupy the start of
  // the image.
  uint64_t PreviousEnd = Info->SizeOfHeaders;
  for (uint32_t I = 0; I < Count; I++) {
    const uint64_t At = TableOffset + static_cast<uint64_t>(I) * kSectionHeaderSize;
    PeSection S;
    const char *Name = reinterpret_cast<const char *>(File.At(At));
    // A name of 8 characters has no terminator, so the length is capped.
    S.Name.assign(Name, strnlen(Name, 8));
    S.VirtualSize = File.U32(At + 8);
    S.VirtualAddress = File.U32(At + 12);
    S.SizeOfRawData = File.U32(At + 16);
    S.PointerToRawData = File.U32(At + 20);
    S.Characteristics = File.U32(At + 36);
    const std::string Which = "section " + std::to_string(I) + " (" + S.Name + ")";
    // A section without raw data may carry a meaningless pointer, as nothing is read through it.
    if (S.SizeOfRawData != 0 && !File.Holds(S.PointerToRawData, S.SizeOfRawData)) {
      return Refuse(Error, Which + ": raw data " + HexText(S.PointerToRawData) + "+" + HexText(S.SizeOfRawData) +
                               " lies outside the file of " + HexText(File.Size()) + " bytes");
    }
    if (S.VirtualAddress % Info->SectionAlignment != 0) {
      return Refuse(Error, Which + ": virtual address " + HexText(S.VirtualAddress) + " is not aligned to " +
                               HexText(Info->SectionAlignment));
    }
    // The sum takes 64 bits, so that an address near 4 GiB plus a size does not wrap to a small
    // end and pass.
    const uint64_t End = static_cast<uint64_t>(S.VirtualAddress) + MemorySize(S);
    if (S.VirtualAddress < PreviousEnd) {
      return Refuse(Error, Which + ": virtual address " + HexText(S.VirtualAddress) +
                               " overlaps the headers or the previous section");
    }
    if (End > Info->SizeOfImage) {
      return Refuse(Error, Which + ": virtual range " + HexText(S.VirtualAddress) + "+" + HexText(MemorySize(S)) +
                               " exceeds SizeOfImage " + HexText(Info->SizeOfImage));
    }
    PreviousEnd = End;
    Info->Sections.push_back(S);
  }
  return true;
}

// The section that holds [Rva, Rva + Length) in bytes loaded from the file.
const PeSection *SectionHolding(const PeInfo &Info, uint32_t Rva, uint32_t Length) {
  for (const PeSection &S : Info.Sections) {
    // Bytes filled with zeros in memory do not count: a section at 0x1000 with 0x200 raw and 0x300
    // virtual bytes holds ranges up to 0x1200.
    if (Rva >= S.VirtualAddress &&
        static_cast<uint64_t>(Rva) + Length <= static_cast<uint64_t>(S.VirtualAddress) + LoadedFromFile(S)) {
      return &S;
    }
  }
  return nullptr;
}

// Turns the directory into a flat list of RVAs in HighLowRelocations. A block is a page RVA, a
// size that includes these 8 bytes, and 16-bit entries. Targets are checked here because
// ApplyRelocations writes without tests.
bool ParseRelocations(const Bytes &File, PeInfo *Info, std::string *Error) {
  const PeDirectory Dir = Info->Directory(kPeDirectoryBaseRelocation);
  // Having no relocations is not an error here; CheckLoadable refuses if the image would have to
  // move.
  if (Dir.Size == 0) {
    return true;
  }
  const PeSection *S = SectionHolding(*Info, Dir.Rva, Dir.Size);
  if (S == nullptr) {
    return Refuse(Error, "relocation directory " + HexText(Dir.Rva) + "+" + HexText(Dir.Size) +
                             " does not lie in the file data of one section");
  }
  // This turns an RVA into a file offset: with a section at RVA 0x5000 and raw data at 0x4400, a
  // directory at 0x5010 is read from 0x4410.
  const uint64_t Base = static_cast<uint64_t>(S->PointerToRawData) + (Dir.Rva - S->VirtualAddress);
  uint32_t Offset = 0;
  while (Offset < Dir.Size) {
    const std::string Where = "relocation block at directory offset " + HexText(Offset);
    if (Dir.Size - Offset < 8) {
      return Refuse(Error, Where + ": fewer than 8 bytes remain for its header");
    }
    const uint32_t PageRva = File.U32(Base + Offset);
    const uint32_t BlockSize = File.U32(Base + Offset + 4);
    // A size of at least 8 also guarantees that Offset advances.
    if (BlockSize < 8) {
      return Refuse(Error, Where + ": size " + HexText(BlockSize) + " is below the 8-byte header");
    }
    if (BlockSize > Dir.Size - Offset) {
      return Refuse(Error, Where + ": size " + HexText(BlockSize) + " runs past the end of the directory");
    }
    if (BlockSize % 2 != 0) {
      return Refuse(Error, Where + ": size " + HexText(BlockSize) + " is not a whole number of 16-bit entries");
    }
    if (PageRva >= Info->SizeOfImage) {
      return Refuse(Error, Where + ": page " + HexText(PageRva) + " lies outside the image");
    }
    for (uint32_t E = 8; E < BlockSize; E += 2) {
      const uint16_t Entry = File.U16(Base + Offset + E);
      // The top 4 bits are the type and the low 12 the offset in the page: 0x3010 on page 0x1000
      // is a HIGHLOW at 0x1010.
      const uint16_t Type = Entry >> 12;
      if (Type == kRelocAbsolute) {
        // ABSOLUTE entries pad a block to its full size and patch nothing.
        continue;
      }
      if (Type != kRelocHighLow) {
        return Refuse(Error, Where + ": entry " + std::to_string((E - 8) / 2) + " has type " + std::to_string(Type) +
                                 " (only ABSOLUTE and HIGHLOW are supported)");
      }
      const uint64_t Target = static_cast<uint64_t>(PageRva) + (Entry & 0x0FFFu);
      // The patched word is 4 bytes long, so its end must fit as well as its start.
      if (Target + 4 > Info->SizeOfImage) {
        return Refuse(Error, Where + ": entry " + std::to_string((E - 8) / 2) + " targets " + HexText(Target) +
                                 ", outside the image");
      }
      Info->HighLowRelocations.push_back(static_cast<uint32_t>(Target));
    }
    Offset += BlockSize;
  }
  return true;
}

// Image is indexed by RVA, so it must be in memory layout. A target holds an absolute address, and
// adding the distance moved keeps it pointing at the same place in the image.
void ApplyRelocations(uint8_t *Image, const PeInfo &Info, uint32_t NewBase) {
  // Moving from 0x00400000 to 0x00100000 gives 0xFFD00000; a word of 0x00401234 becomes 0x00101234
  // once the carry falls off.
  const uint32_t Delta = NewBase - Info.ImageBase;  // modulo 2^32, as the processor adds
  for (uint32_t Target : Info.HighLowRelocations) {
    uint32_t Word;
    std::memcpy(&Word, Image + Target, sizeof(Word));
    Word += Delta;
    std::memcpy(Image + Target, &Word, sizeof(Word));
  }
  // The header takes the new base too, so that parsing the image again computes its next move from
  // where it is now. ImageBaseOffset is a file offset and holds here because the headers lie at
  // the same offsets in both layouts.
  std::memcpy(Image + Info.ImageBaseOffset, &NewBase, sizeof(NewBase));
}

bool CheckLoadable(const PeInfo &Info, uint32_t NewBase, std::string *Error) {
  if (Info.Directory(kPeDirectoryImport).Size != 0) {
    return Refuse(Error, "the image imports from other images, which this loader does not bind");
  }
  // An image that stays at its preferred base needs no relocations, so their absence matters only
  // for a move.
  if (NewBase != Info.ImageBase &&
      (Info.Directory(kPeDirectoryBaseRelocation).Size == 0 || (Info.Characteristics & kFileRelocsStripped) != 0)) {
    return Refuse(Error, "the image has no base relocations and cannot move from " + HexText(Info.ImageBase) + " to " +
                             HexText(NewBase));
  }
  return true;
}

// The search stops at SizeOfImage, so an unterminated name at the end of the image is refused and
// not read past. An empty name is accepted.
bool ReadName(const uint8_t *Loaded, const PeInfo &Info, uint32_t Rva, std::string *Name) {
  if (Rva >= Info.SizeOfImage) {
    return false;
  }
  const void *End = std::memchr(Loaded + Rva, 0, Info.SizeOfImage - Rva);
  if (End == nullptr) {
    return false;
  }
  Name->assign(reinterpret_cast<const char *>(Loaded + Rva), static_cast<const uint8_t *>(End) - (Loaded + Rva));
  return true;
}

// Walks the export directory of a loaded image; Visit(name, function RVA)
// returns true to stop.
template <typename Visitor>
bool WalkExports(const uint8_t *Loaded, const PeInfo &Info, std::string *Error, Visitor Visit) {
  const PeDirectory Dir = Info.Directory(kPeDirectoryExport);
  if (Dir.Size == 0) {
    return Refuse(Error, "the image has no export directory");
  }
  // Loaded has to hold SizeOfImage bytes in memory layout, because the tables are addressed by
  // RVA.
  const Bytes Image(Loaded, Info.SizeOfImage);
  if (Dir.Size < kExportDirectorySize || !Image.Holds(Dir.Rva, kExportDirectorySize)) {
    return Refuse(
        Error, "export directory " + HexText(Dir.Rva) + "+" + HexText(Dir.Size) + " is too small or outside the image");
  }
  const uint32_t FunctionCount = Image.U32(Dir.Rva + 20);
  const uint32_t NameCount = Image.U32(Dir.Rva + 24);
  const uint32_t Functions = Image.U32(Dir.Rva + 28);
  const uint32_t Names = Image.U32(Dir.Rva + 32);
  const uint32_t Ordinals = Image.U32(Dir.Rva + 36);
  // Counts are widened before multiplying, so a huge count cannot wrap to a small length. Names
  // and ordinals run in parallel and share NameCount.
  if (!Image.Holds(Functions, static_cast<uint64_t>(FunctionCount) * 4) ||
      !Image.Holds(Names, static_cast<uint64_t>(NameCount) * 4) ||
      !Image.Holds(Ordinals, static_cast<uint64_t>(NameCount) * 2)) {
    return Refuse(Error, "export tables lie outside the image");
  }
  for (uint32_t I = 0; I < NameCount; I++) {
    std::string Name;
    if (!ReadName(Loaded, Info, Image.U32(Names + 4ull * I), &Name)) {
      return Refuse(Error, "export name " + std::to_string(I) + " lies outside the image or is not terminated");
    }
    // The name's index picks an ordinal, and that picks the function: if name 2 has ordinal 5, its
    // address is in Functions[5]. Functions exported without a name are not visited.
    const uint16_t Ordinal = Image.U16(Ordinals + 2ull * I);
    if (Ordinal >= FunctionCount) {
      return Refuse(Error, "export " + Name + " has ordinal index " + std::to_string(Ordinal) + " beyond " +
                               std::to_string(FunctionCount) + " functions");
    }
    const uint32_t Rva = Image.U32(Functions + 4ull * Ordinal);
    if (Rva == 0 || Rva >= Info.SizeOfImage) {
      return Refuse(Error, "export " + Name + " has address " + HexText(Rva) + " outside the image");
    }
    // An address inside the export directory points at a string naming another image's function,
    // not at code.
    if (Rva >= Dir.Rva && Rva - Dir.Rva < Dir.Size) {
      return Refuse(Error, "export " + Name + " is forwarded to another image");
    }
    // Stopping early counts as success, so entries after that point are not checked.
    if (Visit(Name, Rva)) {
      return true;
    }
  }
  return true;
}

}  // namespace

// A section with a zero-filled tail fails, since those bytes have no place in the file. Sections
// that take no memory are ignored.
bool PeInfo::FileLayoutIsMemoryLayout() const {
  for (const PeSection &S : Sections) {
    if (MemorySize(S) != 0 && (S.PointerToRawData != S.VirtualAddress || S.SizeOfRawData < MemorySize(S))) {
      return false;
    }
  }
  return true;
}

// *Info is reset at the start and filled on the way, so after a failure it may hold partial
// values.
bool ParsePe32(const uint8_t *Data, size_t Size, PeInfo *Info, std::string *Error) {
  *Info = PeInfo{};
  const Bytes File(Data, Size);
  if (!File.Holds(0, kDosHeaderSize) || File.U16(0) != 0x5A4D) {
    return Refuse(Error, "no DOS header (\"MZ\") at the start of the file");
  }
  const uint32_t PeOffset = File.U32(0x3C);
  // One test covers the signature and the file header, so the reads up to Header + 18 need none of
  // their own.
  if (!File.Holds(PeOffset, 4 + kFileHeaderSize)) {
    return Refuse(Error, "e_lfanew " + HexText(PeOffset) + " points outside the file");
  }
  if (std::memcmp(File.At(PeOffset), "PE\0\0", 4) != 0) {
    return Refuse(Error, "no PE signature at e_lfanew " + HexText(PeOffset));
  }
  const uint64_t Header = PeOffset + 4ull;
  Info->Machine = File.U16(Header);
  const uint16_t SectionCount = File.U16(Header + 2);
  const uint16_t OptionalSize = File.U16(Header + 16);
  Info->Characteristics = File.U16(Header + 18);
  if (Info->Machine != kPeMachineI386) {
    return Refuse(Error, "machine " + HexText(Info->Machine) + " is not i386 (0x14C)");
  }
  const uint64_t Optional = Header + kFileHeaderSize;
  if (OptionalSize < kOptionalHeaderFixedSize) {
    return Refuse(Error, "SizeOfOptionalHeader " + std::to_string(OptionalSize) + " is below the 96 bytes of PE32");
  }
  if (!File.Holds(Optional, OptionalSize)) {
    return Refuse(Error, "optional header runs past the end of the file");
  }
  Info->Magic = File.U16(Optional);
  if (Info->Magic != kPe32Magic) {
    return Refuse(Error, "optional-header magic " + HexText(Info->Magic) + " is not PE32 (0x10B)");
  }
  Info->AddressOfEntryPoint = File.U32(Optional + 16);
  Info->ImageBaseOffset = static_cast<uint32_t>(Optional + 28);
  Info->ImageBase = File.U32(Optional + 28);
  Info->SectionAlignment = File.U32(Optional + 32);
  Info->FileAlignment = File.U32(Optional + 36);
  Info->SizeOfImage = File.U32(Optional + 56);
  Info->SizeOfHeaders = File.U32(Optional + 60);
  Info->Subsystem = File.U16(Optional + 68);
  Info->NumberOfRvaAndSizes = File.U32(Optional + 92);
  // With 16 directories the optional header needs 96 + 16 * 8 = 224 bytes. A header shorter than
  // its own count demands is refused before the directories are read.
  if (Info->NumberOfRvaAndSizes > kMaxDirectories ||
      kOptionalHeaderFixedSize + 8ull * Info->NumberOfRvaAndSizes > OptionalSize) {
    return Refuse(Error, "NumberOfRvaAndSizes " + std::to_string(Info->NumberOfRvaAndSizes) +
                             " does not fit the optional header of " + std::to_string(OptionalSize) + " bytes");
  }
  if (!IsPowerOfTwo(Info->FileAlignment) || !IsPowerOfTwo(Info->SectionAlignment) ||
      Info->SectionAlignment < Info->FileAlignment) {
    return Refuse(Error, "alignments (section " + HexText(Info->SectionAlignment) + ", file " +
                             HexText(Info->FileAlignment) +
                             ") are not powers of two with the section alignment the larger");
  }
  if (SectionCount == 0 || SectionCount > kMaxSections) {
    return Refuse(Error, "NumberOfSections " + std::to_string(SectionCount) + " is outside 1 to 96");
  }
  // The section table follows the optional header at its declared size, which may be larger than
  // the fields used here.
  const uint64_t Table = Optional + OptionalSize;
  const uint64_t TableEnd = Table + static_cast<uint64_t>(SectionCount) * kSectionHeaderSize;
  if (!File.Holds(Table, TableEnd - Table)) {
    return Refuse(Error, "section table runs past the end of the file");
  }
  // LoadPe32 copies SizeOfHeaders bytes from the file to the image, so both have to be at least
  // that long.
  if (Info->SizeOfHeaders < TableEnd || Info->SizeOfHeaders > Size || Info->SizeOfHeaders > Info->SizeOfImage) {
    return Refuse(Error, "SizeOfHeaders " + HexText(Info->SizeOfHeaders) +
                             " does not cover the section table or exceeds the file or the image");
  }
  for (uint32_t I = 0; I < Info->NumberOfRvaAndSizes; I++) {
    PeDirectory D{File.U32(Optional + 96 + 8ull * I), File.U32(Optional + 100 + 8ull * I)};
    // Entry 4 (certificates) holds a file offset, not an RVA.
    if (I != 4 && D.Size != 0 && static_cast<uint64_t>(D.Rva) + D.Size > Info->SizeOfImage) {
      return Refuse(Error, "data directory " + std::to_string(I) + " (" + HexText(D.Rva) + "+" + HexText(D.Size) +
                               ") lies outside the image");
    }
    Info->Directories.push_back(D);
  }
  if (!ParseSections(File, Table, SectionCount, Info, Error)) {
    return false;
  }
  // An entry point of 0 means that the image has none. Otherwise the section around it must be
  // marked as code or executable; since sections do not overlap, at most one matches.
  if (Info->AddressOfEntryPoint != 0) {
    bool InCode = false;
    for (const PeSection &S : Info->Sections) {
      if (Info->AddressOfEntryPoint >= S.VirtualAddress &&
          Info->AddressOfEntryPoint - S.VirtualAddress < MemorySize(S)) {
        InCode = (S.Characteristics & (kSectionCode | kPeSectionExecutable)) != 0;
      }
    }
    if (!InCode) {
      return Refuse(Error, "entry point " + HexText(Info->AddressOfEntryPoint) + " lies outside the image's code");
    }
  }
  // This goes last because it needs the parsed sections to find the directory's bytes in the file.
  return ParseRelocations(File, Info, Error);
}

// File and Destination must not overlap. Destination stays untouched until the image has passed
// the checks. Afterwards *Info describes the loaded image, with ImageBase set to LoadAddress.
bool LoadPe32(const uint8_t *File, size_t Size, uint8_t *Destination, size_t DestinationSize, uint32_t LoadAddress,
              PeInfo *Info, std::string *Error) {
  if (!ParsePe32(File, Size, Info, Error) || !CheckLoadable(*Info, LoadAddress, Error)) {
    return false;
  }
  if (DestinationSize < Info->SizeOfImage) {
    return Refuse(Error, "destination of " + HexText(DestinationSize) + " bytes is smaller than SizeOfImage " +
                             HexText(Info->SizeOfImage));
  }
  // Zeros fill the tails of sections and the gaps between them, so old contents of Destination do
  // not show through.
  std::memset(Destination, 0, Info->SizeOfImage);
  std::memcpy(Destination, File, Info->SizeOfHeaders);
  for (const PeSection &S : Info->Sections) {
    if (LoadedFromFile(S) != 0) {
      std::memcpy(Destination + S.VirtualAddress, File + S.PointerToRawData, LoadedFromFile(S));
    }
  }
  ApplyRelocations(Destination, *Info, LoadAddress);
  Info->ImageBase = LoadAddress;
  return true;
}

bool RebasePe32InPlace(uint8_t *Image, size_t Size, uint32_t NewAddress, PeInfo *Info, std::string *Error) {
  if (!ParsePe32(Image, Size, Info, Error) || !CheckLoadable(*Info, NewAddress, Error)) {
    return false;
  }
  // Relocation targets are RVAs, and without a copy they serve as file offsets, which is right
  // only if both layouts agree.
  if (!Info->FileLayoutIsMemoryLayout()) {
    return Refuse(Error, "the image's file layout is not its memory layout, so it cannot execute in place");
  }
  // ParseRelocations compares with SizeOfImage, which may be larger than the file. All targets are
  // tested before the first write, so a refusal leaves the image unchanged.
  for (uint32_t Target : Info->HighLowRelocations) {
    if (static_cast<uint64_t>(Target) + 4 > Size) {
      return Refuse(Error,
                    "relocation target " + HexText(Target) + " lies beyond the file's " + HexText(Size) + " bytes");
    }
  }
  ApplyRelocations(Image, *Info, NewAddress);
  Info->ImageBase = NewAddress;
  return true;
}

// Names match exactly, including case. *Rva is set on a match alone and counts from the start of
// the image, so an address needs the load base added.
bool FindPe32Export(const uint8_t *Loaded, const PeInfo &Info, const char *Name, uint32_t *Rva, std::string *Error) {
  bool Found = false;
  if (!WalkExports(Loaded, Info, Error, [&](const std::string &Exported, uint32_t At) {
        if (Exported == Name) {
          *Rva = At;
          Found = true;
        }
        return Found;
      })) {
    return false;
  }
  return Found || Refuse(Error, std::string("the image exports no ") + Name);
}

// Collects names in table order. After a failure *Names may hold those read before the bad entry.
bool ListPe32Exports(const uint8_t *Loaded, const PeInfo &Info, std::vector<std::string> *Names, std::string *Error) {
  Names->clear();
  return WalkExports(Loaded, Info, Error, [&](const std::string &Exported, uint32_t) {
    Names->push_back(Exported);
    // Returning false keeps the walk going through the last name.
    return false;
  });
}

}  // namespace host
