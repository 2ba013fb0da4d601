/*
 * Judges an FFS2 volume in place and then walks it. FvParseVolume checks the header, then steps
 * over the files with full checks; FvNextFile and FvFindFile later repeat the same stepping with
 * size checks only, so they rely on a volume that was parsed first. Sections follow the same
 * pattern, with one stepping function behind both the check and the walk. FV_VOLUME points into
 * the caller's bytes, which must stay in place and unchanged while it is used.
 */
#include "platform-core/FirmwareFileSystem.h"

#include "platform-core/ByteOrder.h"
#include "platform-core/SameGuid.h"

namespace {

constexpr UINT32 FV_BLOCK_OFFSET_LENGTH = 4;  // a block-map entry: NumBlocks, then the blocks' Length
// The extended header's ExtHeaderSize follows its 16-byte volume name; the
// header is at least the name and that size.
constexpr UINT32 FV_EXT_OFFSET_SIZE = 16;
constexpr UINT32 FV_EXT_HEADER_MINIMUM = 20;
constexpr UINT32 SECTION_EXTENDED_SIZE = 0xFFFFFF;

// Works in 64 bits so that rounding up an offset near the 32-bit limit cannot wrap. AlignUp(29, 8)
// is 36 / 8 * 8 = 32.
constexpr UINT64 AlignUp(UINT64 Value, UINT64 Alignment) { return (Value + Alignment - 1) / Alignment * Alignment; }

// Sets every report field except Name, which callers fill themselves where the fault concerns a
// name. Values not passed are reported as 0.
FV_FAULT Refuse(FV_REPORT *Report, FV_FAULT Fault, UINT64 At = 0, UINT64 A = 0, UINT64 B = 0) {
  if (Report != nullptr) {
    Report->Fault = Fault;
    Report->At = static_cast<UINT32>(At);
    Report->Values[0] = A;
    Report->Values[1] = B;
  }
  return Fault;
}

void NameOf(const UINT8 *File, EFI_GUID *Name) {
  Name->Data1 = ReadLittle32(File);
  Name->Data2 = ReadLittle16(File + 4);
  Name->Data3 = ReadLittle16(File + 6);
  for (UINT32 I = 0; I < 8; I++) {
    Name->Data4[I] = File[8 + I];
  }
}

// An empty range passes, so a file that already ends on an 8-byte boundary has no gap to fail on.
bool AllBytes(const UINT8 *Bytes, UINT64 Length, UINT8 Value) {
  for (UINT64 I = 0; I < Length; I++) {
    if (Bytes[I] != Value) {
      return false;
    }
  }
  return true;
}

enum class FILE_STATE { VALID, DELETED, INVALID };

FILE_STATE StateOf(UINT8 Stored, bool ErasePolarity) {
  // In a volume whose erased bytes are 0xFF a state bit is set by clearing it, so the byte is
  // inverted first. A stored 0xF8 becomes 0x07 (construction, header valid, data valid) and is
  // VALID; a stored 0xE8 becomes 0x17 and is DELETED.
  const UINT8 State = ErasePolarity ? static_cast<UINT8>(~Stored) : Stored;
  if ((State & FFS_STATE_HEADER_INVALID) != 0) {
    return FILE_STATE::INVALID;
  }
  constexpr UINT8 HEADER = FFS_STATE_HEADER_CONSTRUCTION | FFS_STATE_HEADER_VALID;
  if ((State & HEADER) != HEADER) {
    return FILE_STATE::INVALID;
  }
  // Must come before the data-valid test, because state bits accumulate and a deleted file usually
  // still has that bit set.
  if ((State & FFS_STATE_DELETED) != 0) {
    return FILE_STATE::DELETED;
  }
  // A file marked for update stays valid until its replacement is complete.
  return (State & FFS_STATE_DATA_VALID) != 0 ? FILE_STATE::VALID : FILE_STATE::INVALID;
}

// One file of the volume at At (below Length): *Next is where the next one
// starts, *End true when At is where the free space begins. Check: the file
// and what follows it are judged in full (FvParseVolume); otherwise only
// their sizes, for the walks over a parsed volume.
struct STEP {
  // Filled for a deleted file too, so that a walk can step over it; File and Next stay zero when
  // End is set.
  FV_FILE File;
  bool Deleted;
  bool End;
  UINT32 Next;
};

FV_FAULT StepFile(const FV_VOLUME &V, UINT32 At, bool Check, STEP *Step, FV_REPORT *Report) {
  const UINT8 Erased = V.ErasePolarity ? 0xFF : 0x00;
  const UINT8 *File = V.Data + At;
  const UINT32 Left = V.Length - At;
  *Step = STEP{};
  // A header made only of erased bytes means no file was written here. Fewer than 24 remaining
  // bytes cannot hold a header, so they count as free space as well.
  if (Left < FFS_FILE_HEADER_SIZE || AllBytes(File, FFS_FILE_HEADER_SIZE, Erased)) {
    Step->End = true;
    if (Check && !AllBytes(File, Left, Erased)) {
      return Refuse(Report, FV_FAULT::FREE_SPACE_NOT_ERASED, At);
    }
    return FV_FAULT::NONE;
  }
  // A deleted file would fail FvCheckFile on its state, so it skips that check; its size is still
  // bounded below, since it gives the place of the next file.
  Step->Deleted = StateOf(File[FFS_OFFSET_STATE], V.ErasePolarity) == FILE_STATE::DELETED;
  if (Check && !Step->Deleted) {
    const FV_FAULT Fault = FvCheckFile(File, Left, V.ErasePolarity, Report);
    if (Fault != FV_FAULT::NONE) {
      // FvCheckFile knows only the file and reports At as 0, so the file's offset in the volume is
      // put in here.
      if (Report != nullptr) {
        Report->At = At;
      }
      return Fault;
    }
  }
  FV_FILE &F = Step->File;
  F.Offset = At;
  NameOf(File, &F.Name);
  F.Type = File[FFS_OFFSET_TYPE];
  F.Attributes = File[FFS_OFFSET_ATTRIBUTES];
  F.Size = FvSize24(File + FFS_OFFSET_SIZE);
  // On a checking walk a live file has already passed this range test in FvCheckFile, so only a
  // deleted one can fail here. The lower bound also makes each step advance by at least 24 bytes,
  // which ends the loops.
  if (F.Size < FFS_FILE_HEADER_SIZE || F.Size > Left) {
    if (Report != nullptr) {
      Report->Name = F.Name;
    }
    return Refuse(Report, FV_FAULT::DELETED_FILE_SIZE, At, F.Size);
  }
  const UINT64 End = static_cast<UINT64>(At) + F.Size;
  // A file at 0x48 of size 0x1D ends at 0x65, so the next starts at 0x68 and the three bytes
  // between must be erased. The result is capped at the volume's length, which need not be a
  // multiple of 8.
  const UINT64 Aligned = AlignUp(End, 8) < V.Length ? AlignUp(End, 8) : V.Length;
  if (Check && !AllBytes(V.Data + End, Aligned - End, Erased)) {
    return Refuse(Report, FV_FAULT::GAP_NOT_ERASED, At);
  }
  Step->Next = static_cast<UINT32>(Aligned);
  return FV_FAULT::NONE;
}

// The first file before Before that is not deleted, not a pad file, and named Name.
bool SeenBefore(const FV_VOLUME &V, UINT32 Before, const EFI_GUID &Name, UINT32 *Seen) {
  FV_FILE F;
  // Starts again from the first file on each call, so the duplicate check costs time quadratic in
  // the number of files. The files it passes have already been through StepFile's full check.
  for (UINT32 Cursor = 0; FvNextFile(V, &Cursor, &F) && F.Offset < Before;) {
    if (F.Type != FV_FILE_TYPE_PAD && SameGuid(F.Name, Name)) {
      *Seen = F.Offset;
      return true;
    }
  }
  return false;
}

}  // namespace

UINT8 FvSum8(const UINT8 *Bytes, UINT32 Length) {
  UINT8 Sum = 0;
  for (UINT32 I = 0; I < Length; I++) {
    Sum = static_cast<UINT8>(Sum + Bytes[I]);
  }
  return Sum;
}

UINT16 FvSum16(const UINT8 *Bytes, UINT32 Length) {
  UINT16 Sum = 0;
  // A trailing odd byte is ignored; the volume header never has one, as its length must be a
  // multiple of 8.
  for (UINT32 I = 0; I + 1 < Length; I += 2) {
    Sum = static_cast<UINT16>(Sum + ReadLittle16(Bytes + I));
  }
  return Sum;
}

UINT8 FvFileHeaderSum(const UINT8 *File) {
  // Both subtractions are modulo 256 and cancel the bytes that FvSum8 included.
  return static_cast<UINT8>(FvSum8(File, FFS_FILE_HEADER_SIZE) - File[FFS_OFFSET_FILE_CHECKSUM] -
                            File[FFS_OFFSET_STATE]);
}

FV_FAULT FvCheckHeader(const UINT8 *Data, UINT32 Available, UINT64 Room, FV_VOLUME *V, FV_REPORT *Report) {
  if (Available < FV_HEADER_SIZE) {
    return Refuse(Report, FV_FAULT::VOLUME_HEADER_CUT);
  }
  if (!AllBytes(Data, FV_OFFSET_FILE_SYSTEM, 0)) {
    return Refuse(Report, FV_FAULT::ZERO_VECTOR);
  }
  EFI_GUID FileSystem;
  NameOf(Data + FV_OFFSET_FILE_SYSTEM, &FileSystem);
  if (!SameGuid(FileSystem, FFS2_FILE_SYSTEM_GUID)) {
    if (Report != nullptr) {
      Report->Name = FileSystem;
    }
    return Refuse(Report, FV_FAULT::NOT_FFS2, FV_OFFSET_FILE_SYSTEM);
  }
  if (ReadLittle32(Data + FV_OFFSET_SIGNATURE) != FV_SIGNATURE) {
    return Refuse(Report, FV_FAULT::NO_SIGNATURE, FV_OFFSET_SIGNATURE);
  }
  const UINT64 Length = ReadLittle64(Data + FV_OFFSET_LENGTH);
  const UINT16 HeaderLength = ReadLittle16(Data + FV_OFFSET_HEADER_LENGTH);
  if (Length > Room) {
    return Refuse(Report, FV_FAULT::LENGTH_PAST_DATA, FV_OFFSET_LENGTH, Length, Room);
  }
  // The smallest header is 56 + 2 * 8 = 72 bytes: the fixed fields, one block-map entry and the
  // {0, 0} terminator.
  if (HeaderLength < FV_OFFSET_BLOCK_MAP + 2 * FV_BLOCK_MAP_ENTRY_SIZE || HeaderLength % FV_BLOCK_MAP_ENTRY_SIZE != 0 ||
      HeaderLength > Length) {
    return Refuse(Report, FV_FAULT::HEADER_LENGTH, FV_OFFSET_HEADER_LENGTH, HeaderLength);
  }
  // Has to precede the checksum and the block map, which both read up to HeaderLength.
  if (HeaderLength > Available) {
    return Refuse(Report, FV_FAULT::VOLUME_HEADER_CUT);
  }
  if (FvSum16(Data, HeaderLength) != 0) {
    return Refuse(Report, FV_FAULT::HEADER_CHECKSUM, FV_OFFSET_CHECKSUM);
  }
  if (Data[FV_OFFSET_REVISION] != FV_REVISION) {
    return Refuse(Report, FV_FAULT::REVISION, FV_OFFSET_REVISION, Data[FV_OFFSET_REVISION]);
  }
  UINT64 Blocks = 0;
  bool Terminated = false;
  for (UINT32 At = FV_OFFSET_BLOCK_MAP; At + FV_BLOCK_MAP_ENTRY_SIZE <= HeaderLength; At += FV_BLOCK_MAP_ENTRY_SIZE) {
    const UINT32 Count = ReadLittle32(Data + At);
    const UINT32 BlockLength = ReadLittle32(Data + At + FV_BLOCK_OFFSET_LENGTH);
    if (Count == 0 && BlockLength == 0) {
      // The terminator must be the header's last entry; an earlier one leaves Terminated false and
      // the map is refused. With a HeaderLength of 72, the single entry {16, 0x1000} requires a
      // volume Length of 0x10000.
      Terminated = At + FV_BLOCK_MAP_ENTRY_SIZE == HeaderLength;
      break;
    }
    if (Count == 0 || BlockLength == 0) {
      return Refuse(Report, FV_FAULT::BLOCK_MAP_ENTRY, At);
    }
    Blocks += static_cast<UINT64>(Count) * BlockLength;  // below 2^64: at most 8190 entries of 2^64 / 2^13 each
  }
  if (!Terminated || Blocks != Length) {
    return Refuse(Report, FV_FAULT::BLOCK_MAP, FV_OFFSET_BLOCK_MAP);
  }
  UINT64 First = HeaderLength;
  if (const UINT16 Ext = ReadLittle16(Data + FV_OFFSET_EXT_HEADER); Ext != 0) {
    if (Ext < HeaderLength || Ext % 4 != 0 || Ext + static_cast<UINT64>(FV_EXT_HEADER_MINIMUM) > Length) {
      return Refuse(Report, FV_FAULT::EXT_HEADER, Ext);
    }
    // Cannot happen through FvParseVolume, where the bytes given cover the whole volume; it serves
    // callers that hold only the volume's beginning.
    if (Ext + static_cast<UINT64>(FV_EXT_HEADER_MINIMUM) > Available) {
      First = Length;  // the extended header lies past the bytes given: where the files start is not known
    } else {
      const UINT32 ExtSize = ReadLittle32(Data + Ext + FV_EXT_OFFSET_SIZE);
      if (ExtSize < FV_EXT_HEADER_MINIMUM || Ext + static_cast<UINT64>(ExtSize) > Length) {
        return Refuse(Report, FV_FAULT::EXT_HEADER, Ext);
      }
      First = Ext + static_cast<UINT64>(ExtSize);
    }
  }
  // An extended header at 0x48 of size 0x14 ends at 0x5C, so the first file is looked for at 0x60.
  // If rounding passes the end, FirstFile becomes Length below and the volume has no files.
  First = AlignUp(First, 8);
  if (V == nullptr) {
    return FV_FAULT::NONE;
  }
  V->Data = Data;
  V->Length = static_cast<UINT32>(Length);
  V->FirstFile = static_cast<UINT32>(First < Length ? First : Length);
  V->ErasePolarity = (ReadLittle32(Data + FV_OFFSET_ATTRIBUTES) & FVB_ERASE_POLARITY) != 0;
  return FV_FAULT::NONE;
}

FV_FAULT FvCheckFile(const UINT8 *File, UINT32 Available, bool ErasePolarity, FV_REPORT *Report) {
  if (Available < FFS_FILE_HEADER_SIZE) {
    return Refuse(Report, FV_FAULT::FILE_HEADER_CUT);
  }
  // Done before the remaining checks so that their faults carry the file's name. FILE_HEADER_CUT
  // comes too early for that, as the name's bytes may not be there.
  if (Report != nullptr) {
    NameOf(File, &Report->Name);
  }
  if ((File[FFS_OFFSET_ATTRIBUTES] & FFS_ATTRIB_LARGE_FILE) != 0) {
    return Refuse(Report, FV_FAULT::LARGE_FILE);
  }
  const UINT32 Size = FvSize24(File + FFS_OFFSET_SIZE);
  // The data checksum below sums Size - 24 bytes, so both bounds are needed before it: one against
  // wrapping, one against reading past Available.
  if (Size < FFS_FILE_HEADER_SIZE || Size > Available) {
    return Refuse(Report, FV_FAULT::FILE_SIZE, 0, Size);
  }
  if (StateOf(File[FFS_OFFSET_STATE], ErasePolarity) != FILE_STATE::VALID) {
    return Refuse(Report, FV_FAULT::FILE_STATE, 0, File[FFS_OFFSET_STATE]);
  }
  if (FvFileHeaderSum(File) != 0) {
    return Refuse(Report, FV_FAULT::FILE_HEADER_CHECKSUM);
  }
  if ((File[FFS_OFFSET_ATTRIBUTES] & FFS_ATTRIB_CHECKSUM) != 0) {
    const UINT8 Sum = FvSum8(File + FFS_FILE_HEADER_SIZE, Size - FFS_FILE_HEADER_SIZE);
    // The stored byte is the two's complement of the data's sum: data summing to 0x30 needs 0xD0.
    // The header is not part of this sum.
    if (static_cast<UINT8>(Sum + File[FFS_OFFSET_FILE_CHECKSUM]) != 0) {
      return Refuse(Report, FV_FAULT::FILE_DATA_CHECKSUM);
    }
  } else if (File[FFS_OFFSET_FILE_CHECKSUM] != FFS_FIXED_CHECKSUM) {
    return Refuse(Report, FV_FAULT::FILE_FIXED_CHECKSUM, 0, File[FFS_OFFSET_FILE_CHECKSUM]);
  }
  return FV_FAULT::NONE;
}

FV_FAULT FvParseVolume(const UINT8 *Data, UINT32 Size, FV_VOLUME *Volume, FV_REPORT *Report) {
  FV_VOLUME V;
  // Available and Room are both Size, so an accepted volume lies wholly inside the given bytes and
  // its length fits in 32 bits.
  FV_FAULT Fault = FvCheckHeader(Data, Size, Size, &V, Report);
  if (Fault != FV_FAULT::NONE) {
    return Fault;
  }
  for (UINT32 At = V.FirstFile; At < V.Length;) {
    STEP Step;
    Fault = StepFile(V, At, true, &Step, Report);
    if (Fault != FV_FAULT::NONE) {
      return Fault;
    }
    if (Step.End) {
      break;
    }
    UINT32 Seen;
    // Deleted files are exempt, so a file may share its name with the deleted copy it replaced.
    if (!Step.Deleted && Step.File.Type != FV_FILE_TYPE_PAD && SeenBefore(V, At, Step.File.Name, &Seen)) {
      if (Report != nullptr) {
        Report->Name = Step.File.Name;
      }
      return Refuse(Report, FV_FAULT::DUPLICATE_NAME, At, Seen);
    }
    At = Step.Next;
  }
  *Volume = V;
  return FV_FAULT::NONE;
}

bool FvNextFile(const FV_VOLUME &V, UINT32 *Cursor, FV_FILE *File) {
  // A cursor of 0 is moved up to FirstFile. Afterwards it holds the offset where the next file
  // would start, not that of the file just returned.
  for (UINT32 At = *Cursor < V.FirstFile ? V.FirstFile : *Cursor; At < V.Length;) {
    STEP Step;
    // A refused step ends the walk just as free space does. The cursor is then set to Length, so
    // further calls keep returning false.
    if (StepFile(V, At, false, &Step, nullptr) != FV_FAULT::NONE || Step.End) {
      break;
    }
    At = Step.Next;
    if (!Step.Deleted) {
      *Cursor = At;
      *File = Step.File;
      return true;
    }
  }
  *Cursor = V.Length;
  return false;
}

FV_FAULT FvFindFile(const FV_VOLUME &V, UINT8 Type, FV_FILE *File, FV_REPORT *Report) {
  FV_FILE F;
  for (UINT32 Cursor = 0; FvNextFile(V, &Cursor, &F);) {
    if (F.Type == Type) {
      *File = F;
      return FV_FAULT::NONE;
    }
  }
  return Refuse(Report, FV_FAULT::NO_SUCH_FILE, 0, Type);
}

namespace {

// One section at or after At (aligned up to 4): *Found false at the end of
// the file; Check: a section cut off or of a size outside the file is a fault
// rather than the end.
FV_FAULT StepSection(const UINT8 *File, UINT32 FileSize, UINT32 *Cursor, FV_SECTION *Section, bool *Found,
                     FV_REPORT *Report) {
  *Found = false;
  // A cursor of 0 moves to 24, just past the file header. The cursor is left unaligned after a
  // section and rounded up here: a section at 24 of size 30 ends at 54 and the next starts at 56.
  // In a file of 54 bytes that is simply the end, not a cut header.
  const UINT64 At = AlignUp(*Cursor < FFS_FILE_HEADER_SIZE ? FFS_FILE_HEADER_SIZE : *Cursor, 4);
  if (At >= FileSize) {
    *Cursor = FileSize;
    return FV_FAULT::NONE;
  }
  // At is below FileSize here, so the subtraction cannot wrap. One to three bytes left at an
  // aligned offset are a fault, even if they are only padding.
  if (FileSize - At < FFS_SECTION_HEADER_SIZE) {
    return Refuse(Report, FV_FAULT::SECTION_HEADER_CUT, At);
  }
  const UINT32 Size = FvSize24(File + At);
  // Tested before the range check, which would otherwise judge this marker as an ordinary size.
  if (Size == SECTION_EXTENDED_SIZE) {
    return Refuse(Report, FV_FAULT::SECTION_EXTENDED_SIZE, At);
  }
  if (Size < FFS_SECTION_HEADER_SIZE || Size > FileSize - At) {
    return Refuse(Report, FV_FAULT::SECTION_SIZE, At, Size);
  }
  Section->Offset = static_cast<UINT32>(At);
  Section->Type = File[At + 3];
  Section->DataOffset = static_cast<UINT32>(At + FFS_SECTION_HEADER_SIZE);
  // A size of exactly 4 is accepted and gives an empty section.
  Section->DataSize = Size - FFS_SECTION_HEADER_SIZE;
  *Cursor = static_cast<UINT32>(At + Size);
  *Found = true;
  return FV_FAULT::NONE;
}

}  // namespace

FV_FAULT FvCheckSections(const UINT8 *File, UINT32 FileSize, FV_REPORT *Report) {
  FV_SECTION Section;
  UINT32 Cursor = 0;
  // Found turns false only at the end of the file, and each accepted section moves the cursor on
  // by at least 4 bytes, so the loop ends.
  for (bool Found = true; Found;) {
    const FV_FAULT Fault = StepSection(File, FileSize, &Cursor, &Section, &Found, Report);
    if (Fault != FV_FAULT::NONE) {
      return Fault;
    }
  }
  return FV_FAULT::NONE;
}

bool FvNextSection(const UINT8 *File, UINT32 FileSize, UINT32 *Cursor, FV_SECTION *Section) {
  bool Found = false;
  // A malformed section looks the same as the end of the file here; FvCheckSections has to run
  // first for a caller that must tell them apart.
  return StepSection(File, FileSize, Cursor, Section, &Found, nullptr) == FV_FAULT::NONE && Found;
}

FV_FAULT FvFindSection(const UINT8 *File, UINT32 FileSize, UINT8 Type, FV_SECTION *Section, FV_REPORT *Report) {
  // The whole file is checked before the search, so a malformed section is refused even when it
  // lies behind the one wanted.
  const FV_FAULT Fault = FvCheckSections(File, FileSize, Report);
  if (Fault != FV_FAULT::NONE) {
    return Fault;
  }
  FV_SECTION S;
  for (UINT32 Cursor = 0; FvNextSection(File, FileSize, &Cursor, &S);) {
    if (S.Type == Type) {
      *Section = S;
      return FV_FAULT::NONE;
    }
  }
  return Refuse(Report, FV_FAULT::NO_SUCH_SECTION, 0, Type);
}
