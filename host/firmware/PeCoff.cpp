/*
 * Puts the platform core's PE32 verdicts into host types and looks up exports by name. Parsing and
 * loading call the core and hand its fault code to Judge, which either words the refusal through
 * Pe32FaultText or has Describe fill a PeInfo. Rebasing parses first and then lets the core change
 * the bytes. The export functions share WalkExports, which needs an image in its memory layout
 * together with the PeInfo an earlier parse, load or rebase filled for it.
 */
#include "host/firmware/PeCoff.h"

#include <cstring>

#include "host/firmware/Diagnostics.h"

namespace host {

namespace {

// The entry points below cast size_t to UINT32 for the core; with a wider size_t a size of 4 GiB
// or more would lose its upper bits there.
static_assert(sizeof(size_t) == sizeof(UINT32), "the host build is 32-bit: every size fits the core's");

// The last field WalkExports reads is the 4-byte one at offset 36, which ends at byte 40.
constexpr uint32_t kExportDirectorySize = 40;

// Bounded little-endian reads of a byte range.
class Bytes {
 public:
  Bytes(const uint8_t *Data, size_t Size) : Data_(Data), Size_(Size) {}
  // Compares against the room left instead of adding, so a huge Length cannot wrap the sum; the
  // first test keeps the subtraction from wrapping. With Size_ 0x1000, offset 0xFF0 and length
  // 0x20, only 0x10 bytes remain and the answer is false.
  bool Holds(uint64_t Offset, uint64_t Length) const { return Offset <= Size_ && Length <= Size_ - Offset; }
  // U16 and U32 check nothing themselves: the caller must have passed the range through Holds.
  // memcpy lets the offset be unaligned.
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

 private:
  const uint8_t *Data_;
  size_t Size_;
};

std::string SectionText(const uint8_t *File, const PE32_HEADERS &H, uint32_t Index) {
  // A name that fills its whole field has no terminator, hence the bounded strnlen. Index must be
  // one of the section table's entries.
  const PE32_SECTION S = Pe32Section(File, H, Index);
  return "section " + std::to_string(Index) + " (" + std::string(S.Name, strnlen(S.Name, sizeof(S.Name))) + ")";
}

std::string Dec(uint64_t Value) { return std::to_string(Value); }

// What the core learnt, in the host's types.
void Describe(const uint8_t *File, const PE32_HEADERS &H, PeInfo *Info) {
  *Info = PeInfo{};
  Info->Machine = H.Machine;
  Info->Characteristics = H.Characteristics;
  Info->Magic = H.Magic;
  Info->Subsystem = H.Subsystem;
  Info->AddressOfEntryPoint = H.AddressOfEntryPoint;
  Info->ImageBase = H.ImageBase;
  Info->SectionAlignment = H.SectionAlignment;
  Info->FileAlignment = H.FileAlignment;
  Info->SizeOfImage = H.SizeOfImage;
  Info->SizeOfHeaders = H.SizeOfHeaders;
  Info->NumberOfRvaAndSizes = H.NumberOfRvaAndSizes;
  Info->ImageBaseOffset = H.ImageBaseOffset;
  for (uint32_t I = 0; I < H.NumberOfRvaAndSizes; I++) {
    Info->Directories.push_back(PeDirectory{H.Directories[I].Rva, H.Directories[I].Size});
  }
  for (uint32_t I = 0; I < H.SectionCount; I++) {
    const PE32_SECTION S = Pe32Section(File, H, I);
    Info->Sections.push_back(PeSection{std::string(S.Name, strnlen(S.Name, sizeof(S.Name))), S.VirtualSize,
                                       S.VirtualAddress, S.SizeOfRawData, S.PointerToRawData, S.Characteristics});
  }
  // The zeroed cursor starts the walk at the first relocation, and the core advances it on each
  // call. The targets come from the relocation directory in File, so File has to be the image as
  // it was parsed.
  PE32_RELOCATION_CURSOR Cursor = {};
  uint32_t Target;
  while (Pe32NextRelocation(File, H, &Cursor, &Target)) {
    Info->HighLowRelocations.push_back(Target);
  }
  Info->InPlace = Pe32FileLayoutIsMemoryLayout(File, H);
}

// The core's verdict: Info filled on success, the reason in *Error otherwise.
bool Judge(PE32_FAULT Fault, const PE32_REPORT &Report, const uint8_t *File, const PE32_HEADERS &H, PeInfo *Info,
           std::string *Error) {
  // A refusal also clears Info, so a caller that reuses one PeInfo cannot mistake an earlier
  // image's data for this one's.
  if (Fault != PE32_FAULT::NONE) {
    *Info = PeInfo{};
    return Refuse(Error, Pe32FaultText(Report, File, H));
  }
  Describe(File, H, Info);
  return true;
}

bool ReadName(const uint8_t *Loaded, const PeInfo &Info, uint32_t Rva, std::string *Name) {
  // This check comes first because SizeOfImage - Rva below would wrap for a larger Rva. The search
  // then stops at the image's end: with SizeOfImage 0x3000 and Rva 0x2FF0 it covers 16 bytes, and
  // a name without a terminator among them is refused.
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
  // Directory gives zeros for an index the image does not have, so a short directory table and an
  // empty entry meet the same refusal.
  const PeDirectory Dir = Info.Directory(kPeDirectoryExport);
  if (Dir.Size == 0) {
    return Refuse(Error, "the image has no export directory");
  }
  // RVAs serve directly as offsets here, which holds only for the memory layout, not for a file
  // whose sections lie elsewhere.
  const Bytes Image(Loaded, Info.SizeOfImage);
  if (Dir.Size < kExportDirectorySize || !Image.Holds(Dir.Rva, kExportDirectorySize)) {
    return Refuse(
        Error, "export directory " + HexText(Dir.Rva) + "+" + HexText(Dir.Size) + " is too small or outside the image");
  }
  // Two counts, then the RVAs of three tables: function addresses, name addresses, and the 16-bit
  // indices that link a name to its function.
  const uint32_t FunctionCount = Image.U32(Dir.Rva + 20);
  const uint32_t NameCount = Image.U32(Dir.Rva + 24);
  const uint32_t Functions = Image.U32(Dir.Rva + 28);
  const uint32_t Names = Image.U32(Dir.Rva + 32);
  const uint32_t Ordinals = Image.U32(Dir.Rva + 36);
  // The products are widened to 64 bits: a count of 0x40000000 times 4 would be 0 in 32 bits and
  // pass. The name and ordinal tables run in parallel, so NameCount bounds both.
  if (!Image.Holds(Functions, static_cast<uint64_t>(FunctionCount) * 4) ||
      !Image.Holds(Names, static_cast<uint64_t>(NameCount) * 4) ||
      !Image.Holds(Ordinals, static_cast<uint64_t>(NameCount) * 2)) {
    return Refuse(Error, "export tables lie outside the image");
  }
  // The walk goes by name, so functions exported by ordinal alone are not visited.
  for (uint32_t I = 0; I < NameCount; I++) {
    std::string Name;
    if (!ReadName(Loaded, Info, Image.U32(Names + 4ull * I), &Name)) {
      return Refuse(Error, "export name " + std::to_string(I) + " lies outside the image or is not terminated");
    }
    // The entry is a zero-based index into the function table, without the directory's ordinal
    // base. If name 2 has entry 5, its address is read at Functions + 20.
    const uint16_t Ordinal = Image.U16(Ordinals + 2ull * I);
    if (Ordinal >= FunctionCount) {
      return Refuse(Error, "export " + Name + " has ordinal index " + std::to_string(Ordinal) + " beyond " +
                               std::to_string(FunctionCount) + " functions");
    }
    const uint32_t Rva = Image.U32(Functions + 4ull * Ordinal);
    if (Rva == 0 || Rva >= Info.SizeOfImage) {
      return Refuse(Error, "export " + Name + " has address " + HexText(Rva) + " outside the image");
    }
    // A function address inside the export directory itself points to the text naming another
    // image's export, not to code. With the directory at 0x2000 and size 0x100, address 0x2040 is
    // a forwarder and 0x2100 is not.
    if (Rva >= Dir.Rva && Rva - Dir.Rva < Dir.Size) {
      return Refuse(Error, "export " + Name + " is forwarded to another image");
    }
    // Stopping here leaves later entries unchecked, so a malformed one after the match does not
    // fail the walk.
    if (Visit(Name, Rva)) {
      return true;
    }
  }
  // Running out of names counts as success too; a visitor that was searching has to remember
  // whether it found its name.
  return true;
}

}  // namespace

std::string Pe32FaultText(const PE32_REPORT &R, const uint8_t *File, const PE32_HEADERS &H) {
  // What the three values mean depends on the fault: A may be an offset, a size, a count or an
  // address, and each case below words it accordingly.
  const uint64_t A = R.Values[0], B = R.Values[1], C = R.Values[2];
  const std::string Block = "relocation block at directory offset " + HexText(A);
  const std::string Entry = Block + ": entry " + Dec(R.Index);
  switch (R.Fault) {
    case PE32_FAULT::NONE:
      return "no fault";
    case PE32_FAULT::NO_DOS_HEADER:
      return "no DOS header (\"MZ\") at the start of the file";
    case PE32_FAULT::LFANEW_OUTSIDE:
      return "e_lfanew " + HexText(A) + " points outside the file";
    case PE32_FAULT::NO_PE_SIGNATURE:
      return "no PE signature at e_lfanew " + HexText(A);
    case PE32_FAULT::MACHINE_NOT_I386:
      return "machine " + HexText(A) + " is not i386 (0x14C)";
    case PE32_FAULT::OPTIONAL_HEADER_TOO_SMALL:
      return "SizeOfOptionalHeader " + Dec(A) + " is below the 96 bytes of PE32";
    case PE32_FAULT::OPTIONAL_HEADER_CUT:
      return "optional header runs past the end of the file";
    case PE32_FAULT::MAGIC_NOT_PE32:
      return "optional-header magic " + HexText(A) + " is not PE32 (0x10B)";
    case PE32_FAULT::DIRECTORY_COUNT:
      return "NumberOfRvaAndSizes " + Dec(A) + " does not fit the optional header of " + Dec(B) + " bytes";
    case PE32_FAULT::ALIGNMENTS:
      return "alignments (section " + HexText(A) + ", file " + HexText(B) +
             ") are not powers of two with the section alignment the larger";
    case PE32_FAULT::SECTION_COUNT:
      return "NumberOfSections " + Dec(A) + " is outside 1 to " + Dec(PE32_MAXIMUM_SECTIONS);
    case PE32_FAULT::SECTION_TABLE_CUT:
      return "section table runs past the end of the file";
    case PE32_FAULT::SIZE_OF_HEADERS:
      return "SizeOfHeaders " + HexText(A) + " does not cover the section table or exceeds the file or the image";
    case PE32_FAULT::DIRECTORY_OUTSIDE_IMAGE:
      return "data directory " + Dec(R.Index) + " (" + HexText(A) + "+" + HexText(B) + ") lies outside the image";
    // The section faults read the name from File through H, so both must belong to the image that
    // was judged.
    case PE32_FAULT::SECTION_RAW_OUTSIDE_FILE:
      return SectionText(File, H, R.Index) + ": raw data " + HexText(A) + "+" + HexText(B) +
             " lies outside the file of " + HexText(C) + " bytes";
    case PE32_FAULT::SECTION_MISALIGNED:
      return SectionText(File, H, R.Index) + ": virtual address " + HexText(A) + " is not aligned to " + HexText(B);
    case PE32_FAULT::SECTION_OVERLAP:
      return SectionText(File, H, R.Index) + ": virtual address " + HexText(A) +
             " overlaps the headers or the previous section";
    case PE32_FAULT::SECTION_OUTSIDE_IMAGE:
      return SectionText(File, H, R.Index) + ": virtual range " + HexText(A) + "+" + HexText(B) +
             " exceeds SizeOfImage " + HexText(C);
    case PE32_FAULT::ENTRY_OUTSIDE_CODE:
      return "entry point " + HexText(A) + " lies outside the image's code";
    case PE32_FAULT::RELOCATIONS_NOT_IN_SECTION:
      return "relocation directory " + HexText(A) + "+" + HexText(B) + " does not lie in the file data of one section";
    case PE32_FAULT::RELOCATION_HEADER_CUT:
      return Block + ": fewer than 8 bytes remain for its header";
    case PE32_FAULT::RELOCATION_BLOCK_TOO_SMALL:
      return Block + ": size " + HexText(B) + " is below the 8-byte header";
    case PE32_FAULT::RELOCATION_BLOCK_PAST_DIRECTORY:
      return Block + ": size " + HexText(B) + " runs past the end of the directory";
    case PE32_FAULT::RELOCATION_BLOCK_ODD:
      return Block + ": size " + HexText(B) + " is not a whole number of 16-bit entries";
    case PE32_FAULT::RELOCATION_PAGE_OUTSIDE:
      return Block + ": page " + HexText(B) + " lies outside the image";
    case PE32_FAULT::RELOCATION_TYPE:
      return Entry + " has type " + Dec(B) + " (only ABSOLUTE and HIGHLOW are supported)";
    case PE32_FAULT::RELOCATION_TARGET_OUTSIDE:
      return Entry + " targets " + HexText(B) + ", outside the image";
    case PE32_FAULT::RELOCATION_TARGET_IN_DIRECTORY:
      return Entry + " targets " + HexText(B) + ", inside the relocation directory itself";
    case PE32_FAULT::IMPORTS:
      return "the image imports from other images, which this loader does not bind";
    case PE32_FAULT::NOT_RELOCATABLE:
      return "the image has no base relocations and cannot move from " + HexText(A) + " to " + HexText(B);
    case PE32_FAULT::DESTINATION_TOO_SMALL:
      return "destination of " + HexText(A) + " bytes is smaller than SizeOfImage " + HexText(B);
    case PE32_FAULT::NOT_EXECUTE_IN_PLACE:
      return "the image's file layout is not its memory layout, so it cannot execute in place";
    case PE32_FAULT::RELOCATION_TARGET_PAST_FILE:
      return "relocation target " + HexText(A) + " lies beyond the file's " + HexText(B) + " bytes";
  }
  // Reached only for a fault value without a case above, which is then reported by its number.
  return "fault " + Dec(static_cast<uint32_t>(R.Fault));
}

bool ParsePe32(const uint8_t *Data, size_t Size, PeInfo *Info, std::string *Error) {
  PE32_HEADERS Headers;
  PE32_REPORT Report;
  const PE32_FAULT Fault = Pe32Parse(Data, static_cast<UINT32>(Size), &Headers, &Report);
  return Judge(Fault, Report, Data, Headers, Info, Error);
}

bool LoadPe32(const uint8_t *File, size_t Size, uint8_t *Destination, size_t DestinationSize, uint32_t LoadAddress,
              PeInfo *Info, std::string *Error) {
  PE32_HEADERS Headers;
  PE32_REPORT Report;
  const PE32_FAULT Fault = Pe32Load(File, static_cast<UINT32>(Size), Destination, static_cast<UINT32>(DestinationSize),
                                    LoadAddress, &Headers, &Report);
  // Info is described from File, the source image, and not from the copy in Destination.
  return Judge(Fault, Report, File, Headers, Info, Error);
}

bool RebasePe32InPlace(uint8_t *Image, size_t Size, uint32_t NewAddress, PeInfo *Info, std::string *Error) {
  // Described before it is rebased: a relocation may change what the headers say.
  if (!ParsePe32(Image, Size, Info, Error)) {
    return false;
  }
  // These second headers serve only to word a refusal; Info keeps what the first parse found.
  PE32_HEADERS Headers;
  PE32_REPORT Report;
  if (Pe32RebaseInPlace(Image, static_cast<UINT32>(Size), NewAddress, &Headers, &Report) != PE32_FAULT::NONE) {
    *Info = PeInfo{};
    return Refuse(Error, Pe32FaultText(Report, Image, Headers));
  }
  // The parse recorded the old base, so it is replaced here to match the rebased image. The other
  // fields still describe the image as it was before.
  Info->ImageBase = NewAddress;
  return true;
}

bool FindPe32Export(const uint8_t *Loaded, const PeInfo &Info, const char *Name, uint32_t *Rva, std::string *Error) {
  bool Found = false;
  // Returning Found ends the walk at the first match, so the first of two equal names wins. A
  // malformed entry ahead of the match fails the lookup, and *Rva is written only on a match.
  if (!WalkExports(Loaded, Info, Error, [&](const std::string &Exported, uint32_t At) {
        if (Exported == Name) {
          *Rva = At;
          Found = true;
        }
        return Found;
      })) {
    return false;
  }
  // The walk succeeded, so a false Found means the name is simply absent, which gets its own
  // reason.
  return Found || Refuse(Error, std::string("the image exports no ") + Name);
}

bool ListPe32Exports(const uint8_t *Loaded, const PeInfo &Info, std::vector<std::string> *Names, std::string *Error) {
  // Names is emptied up front but not on failure: if entry 3 is malformed, names 0 to 2 stay in
  // the list although the result is false. A directory with no names gives an empty list and true,
  // while a missing directory is refused.
  Names->clear();
  return WalkExports(Loaded, Info, Error, [&](const std::string &Exported, uint32_t) {
    Names->push_back(Exported);
    // False keeps the walk going to the last name.
    return false;
  });
}

}  // namespace host
