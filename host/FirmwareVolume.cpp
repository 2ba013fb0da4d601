/*
 * Builds, checks and takes apart FFS2 firmware volumes held as flat byte arrays. When building, a
 * body or PE32 image becomes a sealed file, and BuildVolume places such files behind a checksummed
 * header. When reading, ParseVolume validates the header and walks the files by their sizes, and
 * ParseSections does the same inside one file. Rebasing joins both sides: it parses a volume,
 * relocates its PE32 images where they lie and seals the changed files again. A change to a file's
 * bytes has to be followed by SealFfsFile, or the checksums may no longer add up.
 */
#include "host/FirmwareVolume.h"

#include <cstring>

#include "host/Diagnostics.h"
#include "host/Guid.h"
#include "host/PeCoff.h"

namespace host {

const EFI_GUID kFfs2FileSystemGuid = {0x8C8CE578, 0x8A3D, 0x4F1C, {0x99, 0x35, 0x89, 0x61, 0x85, 0xC3, 0x2D, 0xD3}};
const EFI_GUID kCapsulePeiFileGuid = {0xC6213DAA, 0xAC88, 0x4752, {0xA0, 0x28, 0xC2, 0x16, 0xFC, 0xF9, 0xEF, 0xED}};

namespace {

constexpr uint32_t kFvSignature = 0x4856465F;  // "_FVH"
constexpr uint8_t kFvRevision = 2;
constexpr uint32_t kMaxFileSize = 0x00FFFFFF;  // 24-bit sizes; larger files need FFS3
// Erase polarity 1, memory mapped, readable (capability and status), 4 KiB aligned.
constexpr uint32_t kFvAttributes = kFvbErasePolarity | 0x00000400u | 0x00000004u | 0x00000002u | 0x000C0000u;
// TRUE followed by END is a dependency expression that holds at once, so the module waits for no
// PPI.
constexpr uint8_t kDepexTrue = 0x06;
constexpr uint8_t kDepexEnd = 0x08;
constexpr uint32_t kSectionHeaderSize = 4;

// Volume header fields (EFI_FIRMWARE_VOLUME_HEADER): 16 bytes of ZeroVector
// first, the block map last, at kFvHeaderSize.
constexpr size_t kFvOffsetFileSystem = 16;
constexpr size_t kFvOffsetLength = 32;
constexpr size_t kFvOffsetSignature = 40;
constexpr size_t kFvOffsetAttributes = 44;
constexpr size_t kFvOffsetHeaderLength = 48;
constexpr size_t kFvOffsetChecksum = 50;
constexpr size_t kFvOffsetExtHeader = 52;
constexpr size_t kFvOffsetRevision = 55;
constexpr size_t kFvOffsetBlockMap = kFvHeaderSize;
static_assert(kFvOffsetRevision + 1 == kFvOffsetBlockMap, "Revision is the fixed header's last byte");
// A block-map entry: NumBlocks, then the blocks' Length.
constexpr size_t kFvBlockMapEntrySize = 8;
constexpr size_t kFvBlockOffsetLength = 4;
// The extended header's ExtHeaderSize follows its 16-byte volume name; the
// header is at least the name and that size.
constexpr size_t kFvExtOffsetSize = 16;
constexpr uint32_t kFvExtHeaderMinimum = 20;

// File header fields.
constexpr size_t kOffsetHeaderChecksum = 16;
constexpr size_t kOffsetFileChecksum = 17;
constexpr size_t kOffsetType = 18;
constexpr size_t kOffsetAttributes = 19;
constexpr size_t kOffsetSize = 20;
constexpr size_t kOffsetState = 23;

// Rounds up by division, so Alignment need not be a power of two but must not be 0: 73 with an
// alignment of 8 gives 80 / 8 * 8 = 80.
constexpr uint64_t AlignUp(uint64_t Value, uint64_t Alignment) {
  return (Value + Alignment - 1) / Alignment * Alignment;
}

uint8_t Sum8(const uint8_t *Bytes, size_t Length) {
  uint8_t Sum = 0;
  for (size_t I = 0; I < Length; I++) {
    Sum = static_cast<uint8_t>(Sum + Bytes[I]);
  }
  return Sum;
}

// The header's 8-bit sum with State and IntegrityCheck.File counted as 0.
uint8_t HeaderSum(const uint8_t *File) {
  uint8_t Header[kFfsFileHeaderSize];
  std::memcpy(Header, File, sizeof(Header));
  Header[kOffsetFileChecksum] = 0;
  Header[kOffsetState] = 0;
  return Sum8(Header, sizeof(Header));
}

// Adds little-endian 16-bit words modulo 65536. An odd last byte would be left out, but the header
// lengths passed here are multiples of 8.
uint16_t Sum16(const uint8_t *Bytes, size_t Length) {
  uint16_t Sum = 0;
  for (size_t I = 0; I + 1 < Length; I += 2) {
    Sum = static_cast<uint16_t>(Sum + (Bytes[I] | (Bytes[I + 1] << 8)));
  }
  return Sum;
}

// memcpy lets fields sit at unaligned offsets. Values go out in the host's byte order, which has
// to be little-endian to suit the volume format.
void Put16(uint8_t *At, uint16_t Value) { std::memcpy(At, &Value, sizeof(Value)); }
void Put32(uint8_t *At, uint32_t Value) { std::memcpy(At, &Value, sizeof(Value)); }
void Put64(uint8_t *At, uint64_t Value) { std::memcpy(At, &Value, sizeof(Value)); }
// Sizes of files and sections take three bytes, low byte first: 0x012345 becomes 45 23 01. Bits
// above 24 are dropped, which is why BuildVolume refuses files over kMaxFileSize.
void Put24(uint8_t *At, uint32_t Value) {
  At[0] = static_cast<uint8_t>(Value);
  At[1] = static_cast<uint8_t>(Value >> 8);
  At[2] = static_cast<uint8_t>(Value >> 16);
}
uint16_t Get16(const uint8_t *At) {
  uint16_t V;
  std::memcpy(&V, At, sizeof(V));
  return V;
}
uint32_t Get32(const uint8_t *At) {
  uint32_t V;
  std::memcpy(&V, At, sizeof(V));
  return V;
}
uint64_t Get64(const uint8_t *At) {
  uint64_t V;
  std::memcpy(&V, At, sizeof(V));
  return V;
}

// True for a Length of 0, so an empty gap counts as erased.
bool AllBytes(const uint8_t *Bytes, size_t Length, uint8_t Value) {
  for (size_t I = 0; I < Length; I++) {
    if (Bytes[I] != Value) {
      return false;
    }
  }
  return true;
}

// The size, state and checksum fields stay 0 here; they can be filled in once the body is in place
// and FinishFile runs.
std::vector<uint8_t> FileHeader(const EFI_GUID &Name, uint8_t Type, uint8_t Attributes) {
  std::vector<uint8_t> File(kFfsFileHeaderSize, 0);
  std::memcpy(File.data(), &Name, sizeof(Name));
  File[kOffsetType] = Type;
  File[kOffsetAttributes] = Attributes;
  return File;
}

// The size goes in before sealing because the header checksum covers it.
void FinishFile(std::vector<uint8_t> *File) {
  Put24(File->data() + kOffsetSize, static_cast<uint32_t>(File->size()));
  SealFfsFile(File->data(), File->size());
}

// Deleted files still occupy their bytes and are stepped over; an Invalid one makes ParseVolume
// refuse the volume.
enum class FileState { Valid, Deleted, Invalid };

// With erase polarity 1 a set state bit is stored as 0, so the byte is inverted first: 0xF8
// becomes 0x07, the construction, header-valid and data-valid bits. An untouched 0xFF becomes 0x00
// and is Invalid.
FileState StateOf(uint8_t Stored, bool ErasePolarity) {
  const uint8_t State = ErasePolarity ? static_cast<uint8_t>(~Stored) : Stored;
  if (State & kFileHeaderInvalid) {
    return FileState::Invalid;
  }
  if ((State & (kFileHeaderConstruction | kFileHeaderValid)) != (kFileHeaderConstruction | kFileHeaderValid)) {
    return FileState::Invalid;
  }
  if (State & kFileDeleted) {
    return FileState::Deleted;
  }
  // A file marked for update stays valid until its replacement is complete.
  return (State & kFileDataValid) ? FileState::Valid : FileState::Invalid;
}

}  // namespace

// Sections start at multiples of 4 from the start of the file, so zeros fill the distance first.
// They belong to no section; the stored size counts the header and Data alone, 6 for two bytes of
// data.
void AppendSection(std::vector<uint8_t> *File, uint8_t Type, const std::vector<uint8_t> &Data) {
  File->resize(AlignUp(File->size(), 4), 0);
  const size_t At = File->size();
  File->resize(At + kSectionHeaderSize);
  Put24(File->data() + At, static_cast<uint32_t>(kSectionHeaderSize + Data.size()));
  (*File)[At + 3] = Type;
  File->insert(File->end(), Data.begin(), Data.end());
}

// Size must equal the size stored in the header, because CheckFfsFile sums that many bytes. The
// old header checksum is cleared first, or it would enter the new sum when a file is sealed again.
void SealFfsFile(uint8_t *File, size_t Size) {
  File[kOffsetHeaderChecksum] = 0;
  File[kOffsetFileChecksum] = 0;
  File[kOffsetState] = 0;
  // The complement brings the sum to 0 modulo 256: a sum of 0x3A gives 0xC6, and a sum of 0 gives
  // 0x100, cut to 0. HeaderSum counts the two fields filled in below as 0, so writing them later
  // does not upset it.
  File[kOffsetHeaderChecksum] = static_cast<uint8_t>(0x100 - HeaderSum(File));
  File[kOffsetFileChecksum] =
      (File[kOffsetAttributes] & kFfsAttribChecksum)
          ? static_cast<uint8_t>(0x100 - Sum8(File + kFfsFileHeaderSize, Size - kFfsFileHeaderSize))
          : kFfsFixedChecksum;
  File[kOffsetState] = kFileStateValidPolarity1;
}

// Body follows the header as it is; for a file type made of sections it must already hold them.
std::vector<uint8_t> BuildFfsFile(const EFI_GUID &Name, uint8_t Type, const std::vector<uint8_t> &Body) {
  std::vector<uint8_t> File = FileHeader(Name, Type, kFfsAttribChecksum);
  File.insert(File.end(), Body.begin(), Body.end());
  FinishFile(&File);
  return File;
}

std::vector<uint8_t> BuildPeimFile(const EFI_GUID &Name, const std::vector<uint8_t> &Pe32) {
  std::vector<uint8_t> File = FileHeader(Name, kFvFileTypePeim, kFfsAttribChecksum);
  AppendSection(&File, kSectionPeiDepex, {kDepexTrue, kDepexEnd});
  // The PE32 section's data follows its 4-byte header; a RAW section (at
  // least its own 4-byte header) takes up the distance to the alignment.
  const uint64_t Pe32Header = AlignUp(File.size(), 4);
  // With an alignment of 32, for example, the file is 30 bytes long after the dependency section,
  // so the PE32 header would start at 32 and its data at 36. Pad is 64 - 36 = 28, the RAW section
  // covers 32 to 60, and the image lands at 64. This aligns the image within the file, so the file
  // itself has to be placed suitably in the volume.
  const uint64_t Pad = AlignUp(Pe32Header + kSectionHeaderSize, kPe32DataAlignment) - (Pe32Header + kSectionHeaderSize);
  // Both terms of Pad are then multiples of 4, so a nonzero Pad is at least 4 and Pad -
  // kSectionHeaderSize does not wrap.
  static_assert(kPe32DataAlignment % 4 == 0, "the padding is made of whole sections");
  if (Pad != 0) {
    AppendSection(&File, kSectionRaw, std::vector<uint8_t>(Pad - kSectionHeaderSize, 0));
  }
  AppendSection(&File, kSectionPe32, Pe32);
  FinishFile(&File);
  return File;
}

// The files must already be sealed: their bytes are copied with no check beyond the length.
// *Volume is replaced on success alone, and an empty list gives a volume of free space.
bool BuildVolume(const std::vector<VolumeFile> &Files, uint32_t VolumeSize, std::vector<uint8_t> *Volume,
                 std::string *Error) {
  if (VolumeSize == 0 || VolumeSize % kFvBlockSize != 0) {
    return Refuse(Error, "volume size " + HexText(VolumeSize) + " is not a whole number of blocks");
  }
  constexpr uint32_t HeaderLength = kFvHeaderSize + 2 * kFvBlockMapEntrySize;  // one entry and the terminator
  // 0xFF is the erased value for polarity 1, so bytes that no file takes already count as free
  // space.
  std::vector<uint8_t> Fv(VolumeSize, 0xFF);
  uint8_t *H = Fv.data();
  // Zeroing supplies the ZeroVector, an extended-header offset of 0, meaning none, and the {0, 0}
  // entry that ends the block map.
  std::memset(H, 0, HeaderLength);
  std::memcpy(H + kFvOffsetFileSystem, &kFfs2FileSystemGuid, sizeof(EFI_GUID));
  Put64(H + kFvOffsetLength, VolumeSize);
  Put32(H + kFvOffsetSignature, kFvSignature);
  Put32(H + kFvOffsetAttributes, kFvAttributes);
  Put16(H + kFvOffsetHeaderLength, HeaderLength);
  H[kFvOffsetRevision] = kFvRevision;
  Put32(H + kFvOffsetBlockMap, VolumeSize / kFvBlockSize);
  Put32(H + kFvOffsetBlockMap + kFvBlockOffsetLength, kFvBlockSize);
  // This comes last because it covers the whole header; its own field is still 0 while the words
  // are added.
  Put16(H + kFvOffsetChecksum, static_cast<uint16_t>(0x10000 - Sum16(H, HeaderLength)));

  uint64_t Next = AlignUp(HeaderLength, 8);
  for (size_t I = 0; I < Files.size(); I++) {
    const VolumeFile &F = Files[I];
    const uint32_t Alignment = F.Alignment < 8 ? 8 : F.Alignment;
    // Multiples of 8 keep files on the 8-byte grid that ParseVolume follows from one file to the
    // next.
    if (Alignment % 8 != 0 || F.Bytes.size() < kFfsFileHeaderSize || F.Bytes.size() > kMaxFileSize) {
      return Refuse(Error, "file " + std::to_string(I) + " has a bad size or alignment");
    }
    // With Next at 72 and an alignment of 16, At is 80 and the gap of 8 is too short for a 24-byte
    // header; one more step gives 96 and a gap of 24, a pad file that is just a header.
    uint64_t At = AlignUp(Next, Alignment);
    // A gap takes a pad file, which needs room for its header.
    while (At != Next && At - Next < kFfsFileHeaderSize) {
      At += Alignment;
    }
    if (At + F.Bytes.size() > VolumeSize) {
      return Refuse(Error,
                    "file " + std::to_string(I) + " does not fit the volume of " + HexText(VolumeSize) + " bytes");
    }
    if (At != Next) {
      // The pad file spans the whole gap, so a reader stepping by sizes arrives exactly at At.
      std::vector<uint8_t> Pad = FileHeader(EFI_GUID{}, kFvFileTypePad, 0);
      Pad.resize(At - Next, 0xFF);
      FinishFile(&Pad);
      std::memcpy(H + Next, Pad.data(), Pad.size());
    }
    std::memcpy(H + At, F.Bytes.data(), F.Bytes.size());
    // The up to 7 bytes skipped here stay 0xFF, as ParseVolume requires of gaps.
    Next = AlignUp(At + F.Bytes.size(), 8);
  }
  *Volume = std::move(Fv);
  return true;
}

// Available is what is left of the volume from File on. The tests are ordered so that the stored
// size is known to fit before the data is summed with it.
bool CheckFfsFile(const uint8_t *File, size_t Available, bool ErasePolarity, std::string *Error) {
  if (Available < kFfsFileHeaderSize) {
    return Refuse(Error, "fewer than 24 bytes left for a file header");
  }
  EFI_GUID Name;
  std::memcpy(&Name, File, sizeof(Name));
  const std::string Which = "file " + GuidToString(Name);
  // A large file keeps its size in an extended header, so the 24-bit field read below would not be
  // its length.
  if (File[kOffsetAttributes] & kFfsAttribLargeFile) {
    return Refuse(Error, Which + ": large files (FFS3) are not supported");
  }
  const uint32_t Size = Size24(File + kOffsetSize);
  if (Size < kFfsFileHeaderSize || Size > Available) {
    return Refuse(Error, Which + ": size " + HexText(Size) + " is below its header or runs past the volume");
  }
  if (StateOf(File[kOffsetState], ErasePolarity) != FileState::Valid) {
    return Refuse(Error, Which + ": state " + HexText(File[kOffsetState]) + " is not that of a valid file");
  }
  if (HeaderSum(File) != 0) {
    return Refuse(Error, Which + ": header checksum does not sum to 0");
  }
  if (File[kOffsetAttributes] & kFfsAttribChecksum) {
    // The cast matters: 0x3A + 0xC6 is 0x100 as an int and 0 as a byte.
    if (static_cast<uint8_t>(Sum8(File + kFfsFileHeaderSize, Size - kFfsFileHeaderSize) + File[kOffsetFileChecksum]) !=
        0) {
      return Refuse(Error, Which + ": data checksum does not sum to 0");
    }
  } else if (File[kOffsetFileChecksum] != kFfsFixedChecksum) {
    return Refuse(Error, Which + ": data checksum is " + HexText(File[kOffsetFileChecksum]) +
                             " where a file without FFS_ATTRIB_CHECKSUM has 0xAA");
  }
  return true;
}

// *Files receives the valid files in volume order, pad files included and deleted ones left out.
// After a failure it may hold the files before the bad one. Size may exceed FvLength; bytes behind
// the volume are ignored.
bool ParseVolume(const uint8_t *Data, size_t Size, std::vector<FvFileInfo> *Files, std::string *Error) {
  Files->clear();
  if (Size < kFvHeaderSize) {
    return Refuse(Error, "fewer than 56 bytes for a volume header");
  }
  if (!AllBytes(Data, kFvOffsetFileSystem, 0)) {
    return Refuse(Error, "volume ZeroVector is not zero");
  }
  EFI_GUID FileSystem;
  std::memcpy(&FileSystem, Data + kFvOffsetFileSystem, sizeof(FileSystem));
  if (std::memcmp(&FileSystem, &kFfs2FileSystemGuid, sizeof(EFI_GUID)) != 0) {
    return Refuse(Error, "volume file system " + GuidToString(FileSystem) + " is not FFS2");
  }
  if (Get32(Data + kFvOffsetSignature) != kFvSignature) {
    return Refuse(Error, "no \"_FVH\" signature in the volume header");
  }
  const uint64_t Length = Get64(Data + kFvOffsetLength);
  const uint16_t HeaderLength = Get16(Data + kFvOffsetHeaderLength);
  if (Length > Size) {
    return Refuse(Error, "FvLength " + HexText(Length) + " exceeds the " + HexText(Size) + " bytes given");
  }
  // With FvLength already within Size, this also keeps the checksum and block-map reads within
  // Data. The minimum is 56 + 16 = 72 bytes.
  if (HeaderLength < kFvOffsetBlockMap + 2 * kFvBlockMapEntrySize || HeaderLength % kFvBlockMapEntrySize != 0 ||
      HeaderLength > Length) {
    return Refuse(Error, "HeaderLength " + HexText(HeaderLength) + " does not fit a header with a block map");
  }
  if (Sum16(Data, HeaderLength) != 0) {
    return Refuse(Error, "volume header checksum does not sum to 0");
  }
  if (Data[kFvOffsetRevision] != kFvRevision) {
    return Refuse(Error, "volume revision " + std::to_string(Data[kFvOffsetRevision]) + " is not 2");
  }
  uint64_t Blocks = 0;
  bool Terminated = false;
  // An entry stands for a run of equal blocks: {64, 0x1000} adds 0x40000 bytes. The sum has to
  // reach FvLength exactly, and the {0, 0} entry has to be the last 8 bytes of the header.
  for (uint32_t At = kFvOffsetBlockMap; At + kFvBlockMapEntrySize <= HeaderLength; At += kFvBlockMapEntrySize) {
    const uint32_t Count = Get32(Data + At);
    const uint32_t BlockLength = Get32(Data + At + kFvBlockOffsetLength);
    if (Count == 0 && BlockLength == 0) {
      Terminated = At + kFvBlockMapEntrySize == HeaderLength;
      break;
    }
    if (Count == 0 || BlockLength == 0) {
      return Refuse(Error, "block-map entry at " + HexText(At) + " has a zero count or length");
    }
    Blocks += static_cast<uint64_t>(Count) * BlockLength;
  }
  if (!Terminated || Blocks != Length) {
    return Refuse(Error, "block map does not end with {0, 0} at HeaderLength or does not cover FvLength");
  }
  const bool Polarity = (Get32(Data + kFvOffsetAttributes) & kFvbErasePolarity) != 0;
  const uint8_t Erased = Polarity ? 0xFF : 0x00;
  uint64_t At = HeaderLength;
  if (const uint16_t Ext = Get16(Data + kFvOffsetExtHeader); Ext != 0) {
    // The fixed 20 bytes are checked against the volume before the size field inside them is read.
    if (Ext < HeaderLength || Ext % 4 != 0 || Ext + static_cast<uint64_t>(kFvExtHeaderMinimum) > Length ||
        Get32(Data + Ext + kFvExtOffsetSize) < kFvExtHeaderMinimum ||
        Ext + static_cast<uint64_t>(Get32(Data + Ext + kFvExtOffsetSize)) > Length) {
      return Refuse(Error, "extended header at " + HexText(Ext) + " lies outside the volume");
    }
    At = Ext + static_cast<uint64_t>(Get32(Data + Ext + kFvExtOffsetSize));
  }
  At = AlignUp(At, 8);
  // An extended header that ends in the volume's last bytes can be rounded past the end; that
  // leaves no files.
  if (At > Length) {
    At = Length;
  }
  while (At < Length) {
    const uint64_t Left = Length - At;
    // The files end where an erased header begins or where too little is left for one. From there
    // on the volume has to be erased, so a stray byte is an error and not silently skipped.
    if (Left < kFfsFileHeaderSize || AllBytes(Data + At, kFfsFileHeaderSize, Erased)) {
      if (!AllBytes(Data + At, Left, Erased)) {
        return Refuse(Error, "free space at " + HexText(At) + " holds bytes that are not erased");
      }
      break;
    }
    const uint8_t *File = Data + At;
    // A deleted file's contents no longer matter, so its checksums are not tested. Its size still
    // is, below, because the next file is found through it.
    if (StateOf(File[kOffsetState], Polarity) != FileState::Deleted && !CheckFfsFile(File, Left, Polarity, Error)) {
      *Error = "at " + HexText(At) + ": " + *Error;
      return false;
    }
    FvFileInfo Info;
    Info.Offset = static_cast<uint32_t>(At);
    std::memcpy(&Info.Name, File, sizeof(Info.Name));
    Info.Type = File[kOffsetType];
    Info.Attributes = File[kOffsetAttributes];
    Info.Size = Size24(File + kOffsetSize);
    if (Info.Size < kFfsFileHeaderSize || Info.Size > Left) {
      return Refuse(Error,
                    "at " + HexText(At) + ": deleted file's size " + HexText(Info.Size) + " runs past the volume");
    }
    const uint64_t End = At + Info.Size;
    // The next file starts at the next multiple of 8, unless the volume ends before that. A size
    // of at least 24 makes the walk advance.
    const uint64_t Aligned = AlignUp(End, 8) < Length ? AlignUp(End, 8) : Length;
    if (!AllBytes(Data + End, Aligned - End, Erased)) {
      return Refuse(Error, "gap after the file at " + HexText(At) + " is not erased");
    }
    if (StateOf(File[kOffsetState], Polarity) != FileState::Deleted) {
      // Pad files may share a name; BuildVolume gives them the zero GUID.
      if (Info.Type != kFvFileTypePad) {
        for (const FvFileInfo &Seen : *Files) {
          if (Seen.Type != kFvFileTypePad && std::memcmp(&Seen.Name, &Info.Name, sizeof(EFI_GUID)) == 0) {
            return Refuse(Error, "file " + GuidToString(Info.Name) + " appears twice, at " + HexText(Seen.Offset) +
                                     " and " + HexText(At));
          }
        }
      }
      Files->push_back(Info);
    }
    At = Aligned;
  }
  return true;
}

// Offsets count from the start of the file, header included. Sections nested in others are not
// opened, and a file that ends after its header succeeds with an empty list.
bool ParseSections(const uint8_t *File, uint32_t FileSize, std::vector<FvSectionInfo> *Sections, std::string *Error) {
  Sections->clear();
  uint64_t At = kFfsFileHeaderSize;
  while (true) {
    At = AlignUp(At, 4);
    if (At >= FileSize) {
      return true;
    }
    if (FileSize - At < kSectionHeaderSize) {
      return Refuse(Error, "section header at " + HexText(At) + " is cut off by the end of the file");
    }
    const uint32_t Size = Size24(File + At);
    // This value announces a 32-bit size behind the header, which would also move the data.
    if (Size == 0xFFFFFF) {
      return Refuse(Error, "section at " + HexText(At) + " has an extended size, which is not supported");
    }
    if (Size < kSectionHeaderSize || Size > FileSize - At) {
      return Refuse(Error,
                    "section at " + HexText(At) + " has size " + HexText(Size) + ", below its header or past the file");
    }
    FvSectionInfo S;
    S.Offset = static_cast<uint32_t>(At);
    S.Type = File[At + 3];
    S.DataOffset = static_cast<uint32_t>(At + kSectionHeaderSize);
    S.DataSize = Size - kSectionHeaderSize;
    Sections->push_back(S);
    At += Size;
  }
}

// Takes the first match in file order, but the whole section list has to parse first, so damage
// behind the match still fails the call.
bool FindSection(const uint8_t *File, uint32_t FileSize, uint8_t Type, FvSectionInfo *Section, std::string *Error) {
  std::vector<FvSectionInfo> Sections;
  if (!ParseSections(File, FileSize, &Sections, Error)) {
    return false;
  }
  for (const FvSectionInfo &S : Sections) {
    if (S.Type == Type) {
      *Section = S;
      return true;
    }
  }
  return Refuse(Error, "the file has no section of type " + HexText(Type));
}

// BaseAddress is where the volume's first byte will lie. Images are changed one after another, so
// after a failure earlier ones may already be rebased and *Volume must not be used.
bool RebaseVolumeForExecuteInPlace(std::vector<uint8_t> *Volume, uint32_t BaseAddress, std::string *Error) {
  std::vector<FvFileInfo> Files;
  if (!ParseVolume(Volume->data(), Volume->size(), &Files, Error)) {
    return false;
  }
  for (const FvFileInfo &F : Files) {
    if (F.Type == kFvFileTypePad || F.Type == kFvFileTypeRaw) {
      continue;  // no sections in these
    }
    uint8_t *File = Volume->data() + F.Offset;
    std::vector<FvSectionInfo> Sections;
    if (!ParseSections(File, F.Size, &Sections, Error)) {
      *Error = "file " + GuidToString(F.Name) + ": " + *Error;
      return false;
    }
    bool Changed = false;
    for (const FvSectionInfo &S : Sections) {
      if (S.Type != kSectionPe32) {
        continue;
      }
      // The image runs from this very address, so the alignment that counts is that of the sum,
      // not of the offset in the file.
      const uint64_t Address = static_cast<uint64_t>(BaseAddress) + F.Offset + S.DataOffset;
      PeInfo Info;
      if (Address % kPe32DataAlignment != 0) {
        return Refuse(Error, "file " + GuidToString(F.Name) + ": its PE32 image at " + HexText(Address) + " is not " +
                                 std::to_string(kPe32DataAlignment) + "-byte aligned");
      }
      // The range test comes first because the cast would cut the address to 32 bits.
      if (Address > 0xFFFFFFFFull ||
          !RebasePe32InPlace(File + S.DataOffset, S.DataSize, static_cast<uint32_t>(Address), &Info, Error)) {
        *Error = "file " + GuidToString(F.Name) + ": " + (Address > 0xFFFFFFFFull ? "lies above 4 GiB" : *Error);
        return false;
      }
      Changed = true;
    }
    if (Changed) {
      // The new words change the data checksum; one sealing covers all images of the file.
      SealFfsFile(File, F.Size);
    }
  }
  return true;
}

uint64_t VolumeSizeForModule(uint64_t FileSize) {
  constexpr uint64_t kMinimum = 0x10000;
  // The allowance on top of FileSize makes room for the volume and file headers, the dependency
  // section and the alignment padding; the sum is then rounded up to whole blocks.
  const uint64_t Needed = (FileSize + 2 * kPe32DataAlignment + 256 + kFvBlockSize - 1) / kFvBlockSize * kFvBlockSize;
  return Needed < kMinimum ? kMinimum : Needed;
}

}  // namespace host
