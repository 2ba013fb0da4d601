/*
 * Builds FFS2 files and volumes, takes them apart again, and relocates the PE32 images inside a
 * volume to the addresses they will run at. The builders append sections to a bare header, then
 * store the size and seal the checksums, and BuildVolume lays the finished files out behind a
 * volume header. The reading functions leave validation to the shared Fv routines, copy the
 * results into host structures and word any fault through FvFaultText.
 * RebaseVolumeForExecuteInPlace uses both halves: it parses, patches the images and seals the
 * changed files again.
 */
#include "host/firmware/FirmwareVolume.h"

#include <cstring>

#include "Platform/Generic/Pei/PiAdapter/PiAdapter.h"
#include "host/firmware/Diagnostics.h"
#include "host/firmware/Guid.h"
#include "host/firmware/PeCoff.h"

namespace host {

const EFI_GUID kFfs2FileSystemGuid = FFS2_FILE_SYSTEM_GUID;
const EFI_GUID kCapsulePeiFileGuid = {0xC6213DAA, 0xAC88, 0x4752, {0xA0, 0x28, 0xC2, 0x16, 0xFC, 0xF9, 0xEF, 0xED}};
const EFI_GUID kPiAdapterFileGuid = PI_ADAPTER_FILE_GUID;

namespace {

constexpr uint32_t kMaxFileSize = 0x00FFFFFF;  // 24-bit sizes; larger files need FFS3
// Erase polarity 1, memory mapped, readable (capability and status), 4 KiB aligned.
constexpr uint32_t kFvAttributes = kFvbErasePolarity | 0x00000400u | 0x00000004u | 0x00000002u | 0x000C0000u;
constexpr uint32_t kSectionHeaderSize = FFS_SECTION_HEADER_SIZE;
constexpr size_t kFvBlockOffsetLength = 4;

// Works for any nonzero alignment, not just powers of two: 73 aligned to 8 is 80 / 8 * 8 = 80, and
// 72 stays 72.
constexpr uint64_t AlignUp(uint64_t Value, uint64_t Alignment) {
  return (Value + Alignment - 1) / Alignment * Alignment;
}

// These copy bytes because the target may be unaligned; the value lands in the host's byte order.
void Put16(uint8_t *At, uint16_t Value) { std::memcpy(At, &Value, sizeof(Value)); }
void Put32(uint8_t *At, uint32_t Value) { std::memcpy(At, &Value, sizeof(Value)); }
void Put64(uint8_t *At, uint64_t Value) { std::memcpy(At, &Value, sizeof(Value)); }
// Low byte first, with the top 8 bits dropped: 0x012345 is stored as 45 23 01.
void Put24(uint8_t *At, uint32_t Value) {
  At[0] = static_cast<uint8_t>(Value);
  At[1] = static_cast<uint8_t>(Value >> 8);
  At[2] = static_cast<uint8_t>(Value >> 16);
}

// Size, checksums and state stay zero here, so the result is no valid file until FinishFile has
// run.
std::vector<uint8_t> FileHeader(const EFI_GUID &Name, uint8_t Type, uint8_t Attributes) {
  std::vector<uint8_t> File(kFfsFileHeaderSize, 0);
  std::memcpy(File.data(), &Name, sizeof(Name));
  File[FFS_OFFSET_TYPE] = Type;
  File[FFS_OFFSET_ATTRIBUTES] = Attributes;
  return File;
}

// Call once the content is complete. The size counts the header too, and must be stored before
// sealing because the header checksum covers it.
void FinishFile(std::vector<uint8_t> *File) {
  Put24(File->data() + FFS_OFFSET_SIZE, static_cast<uint32_t>(File->size()));
  SealFfsFile(File->data(), File->size());
}

}  // namespace

std::string FvFaultText(const FV_REPORT &R) {
  const std::string File = "file " + GuidToString(R.Name);
  const std::string At = HexText(R.At);
  // What A and B mean depends on the fault: for LENGTH_PAST_DATA they are the FvLength and the
  // bytes given, for FILE_STATE A is the state byte.
  const uint64_t A = R.Values[0], B = R.Values[1];
  switch (R.Fault) {
    case FV_FAULT::NONE:
      return "no fault";
    case FV_FAULT::VOLUME_HEADER_CUT:
      return "fewer than 56 bytes for a volume header";
    case FV_FAULT::ZERO_VECTOR:
      return "volume ZeroVector is not zero";
    case FV_FAULT::NOT_FFS2:
      return "volume file system " + GuidToString(R.Name) + " is not FFS2";
    case FV_FAULT::NO_SIGNATURE:
      return "no \"_FVH\" signature in the volume header";
    case FV_FAULT::LENGTH_PAST_DATA:
      return "FvLength " + HexText(A) + " exceeds the " + HexText(B) + " bytes given";
    case FV_FAULT::HEADER_LENGTH:
      return "HeaderLength " + HexText(A) + " does not fit a header with a block map";
    case FV_FAULT::HEADER_CHECKSUM:
      return "volume header checksum does not sum to 0";
    case FV_FAULT::REVISION:
      return "volume revision " + std::to_string(A) + " is not 2";
    case FV_FAULT::BLOCK_MAP_ENTRY:
      return "block-map entry at " + At + " has a zero count or length";
    case FV_FAULT::BLOCK_MAP:
      return "block map does not end with {0, 0} at HeaderLength or does not cover FvLength";
    case FV_FAULT::EXT_HEADER:
      return "extended header at " + At + " lies outside the volume";
    case FV_FAULT::FREE_SPACE_NOT_ERASED:
      return "free space at " + At + " holds bytes that are not erased";
    case FV_FAULT::FILE_HEADER_CUT:
      return "fewer than 24 bytes left for a file header";
    case FV_FAULT::LARGE_FILE:
      return File + ": large files (FFS3) are not supported";
    case FV_FAULT::FILE_SIZE:
      return File + ": size " + HexText(A) + " is below its header or runs past the volume";
    case FV_FAULT::FILE_STATE:
      return File + ": state " + HexText(A) + " is not that of a valid file";
    case FV_FAULT::FILE_HEADER_CHECKSUM:
      return File + ": header checksum does not sum to 0";
    case FV_FAULT::FILE_DATA_CHECKSUM:
      return File + ": data checksum does not sum to 0";
    case FV_FAULT::FILE_FIXED_CHECKSUM:
      return File + ": data checksum is " + HexText(A) + " where a file without FFS_ATTRIB_CHECKSUM has 0xAA";
    case FV_FAULT::DELETED_FILE_SIZE:
      return "at " + At + ": deleted file's size " + HexText(A) + " runs past the volume";
    case FV_FAULT::GAP_NOT_ERASED:
      return "gap after the file at " + At + " is not erased";
    case FV_FAULT::DUPLICATE_NAME:
      return File + " appears twice, at " + HexText(A) + " and " + At;
    case FV_FAULT::SECTION_HEADER_CUT:
      return "section header at " + At + " is cut off by the end of the file";
    case FV_FAULT::SECTION_EXTENDED_SIZE:
      return "section at " + At + " has an extended size, which is not supported";
    case FV_FAULT::SECTION_SIZE:
      return "section at " + At + " has size " + HexText(A) + ", below its header or past the file";
    case FV_FAULT::NO_SUCH_SECTION:
      return "the file has no section of type " + HexText(A);
    case FV_FAULT::NO_SUCH_FILE:
      return "the volume has no file of type " + HexText(A);
  }
  return "fault " + std::to_string(static_cast<uint32_t>(R.Fault));
}

// Sections start at multiples of 4 from the start of the file. The zero bytes that fill up to
// there belong to no section's size, and none are added after the last section. With 18 bytes of
// data after a 24-byte file header, the section has size 22 and ends at 46, so the next one starts
// at 48.
void AppendSection(std::vector<uint8_t> *File, uint8_t Type, const std::vector<uint8_t> &Data) {
  File->resize(AlignUp(File->size(), 4), 0);
  const size_t At = File->size();
  File->resize(At + kSectionHeaderSize);
  Put24(File->data() + At, static_cast<uint32_t>(kSectionHeaderSize + Data.size()));
  (*File)[At + 3] = Type;
  File->insert(File->end(), Data.begin(), Data.end());
}

// Expects the size field to be stored already and Size to equal it. Any later change to the file's
// bytes calls for sealing again.
void SealFfsFile(uint8_t *File, size_t Size) {
  // The header is summed with both checksums and the state at zero, so these three are cleared
  // first and the state is written last.
  File[FFS_OFFSET_HEADER_CHECKSUM] = 0;
  File[FFS_OFFSET_FILE_CHECKSUM] = 0;
  File[FFS_OFFSET_STATE] = 0;
  // The checksum brings the byte sum to 0 modulo 256: a sum of 0x3C gives 0xC4, and a sum of 0
  // gives 0x100, which the cast turns into 0.
  File[FFS_OFFSET_HEADER_CHECKSUM] = static_cast<uint8_t>(0x100 - FvFileHeaderSum(File));
  // With the attribute set, the checksum covers the bytes after the header only; without it, the
  // field holds a fixed value that the checker expects.
  File[FFS_OFFSET_FILE_CHECKSUM] =
      (File[FFS_OFFSET_ATTRIBUTES] & kFfsAttribChecksum)
          ? static_cast<uint8_t>(0x100 -
                                 FvSum8(File + kFfsFileHeaderSize, static_cast<UINT32>(Size - kFfsFileHeaderSize)))
          : kFfsFixedChecksum;
  File[FFS_OFFSET_STATE] = kFileStateValidPolarity1;
}

// Body follows the header unchanged, so for a file type made of sections the caller must have
// formed them already.
std::vector<uint8_t> BuildFfsFile(const EFI_GUID &Name, uint8_t Type, const std::vector<uint8_t> &Body) {
  std::vector<uint8_t> File = FileHeader(Name, Type, kFfsAttribChecksum);
  File.insert(File.end(), Body.begin(), Body.end());
  FinishFile(&File);
  return File;
}

// The alignment reached here counts from the start of the file. It holds in memory only if the
// file itself is placed at a suitable multiple, which RebaseVolumeForExecuteInPlace checks.
std::vector<uint8_t> BuildPeimFile(const EFI_GUID &Name, const std::vector<uint8_t> &Pe32,
                                   const std::vector<uint8_t> &Depex) {
  std::vector<uint8_t> File = FileHeader(Name, kFvFileTypePeim, kFfsAttribChecksum);
  AppendSection(&File, kSectionPeiDepex, Depex);
  // The PE32 section's data follows its 4-byte header; a RAW section (at
  // least its own 4-byte header) takes up the distance to the alignment.
  const uint64_t Pe32Header = AlignUp(File.size(), 4);
  // If the alignment were 32 and the file ended at 46, the PE32 header would fall at 48 and its
  // data at 52. Pad is then 64 - 52 = 12: a RAW section of 4 + 8 bytes fills 48 to 60, and the
  // data starts at 64.
  const uint64_t Pad = AlignUp(Pe32Header + kSectionHeaderSize, kPe32DataAlignment) - (Pe32Header + kSectionHeaderSize);
  static_assert(kPe32DataAlignment % 4 == 0, "the padding is made of whole sections");
  if (Pad != 0) {
    // Pad is a multiple of 4 because both of its terms are, so a nonzero Pad is at least 4 and the
    // subtraction cannot wrap.
    AppendSection(&File, kSectionRaw, std::vector<uint8_t>(Pad - kSectionHeaderSize, 0));
  }
  AppendSection(&File, kSectionPe32, Pe32);
  FinishFile(&File);
  return File;
}

// Places the files in the order given and writes *Volume only on success. Files must come sealed,
// since their bytes are copied without a check of their checksums.
bool BuildVolume(const std::vector<VolumeFile> &Files, uint32_t VolumeSize, std::vector<uint8_t> *Volume,
                 std::string *Error) {
  if (VolumeSize == 0 || VolumeSize % kFvBlockSize != 0) {
    return Refuse(Error, "volume size " + HexText(VolumeSize) + " is not a whole number of blocks");
  }
  constexpr uint32_t HeaderLength = kFvHeaderSize + 2 * FV_BLOCK_MAP_ENTRY_SIZE;  // one entry and the terminator
  // Everything starts out as 0xFF, the erased state under erase polarity 1, so space that no file
  // takes needs no further work.
  std::vector<uint8_t> Fv(VolumeSize, 0xFF);
  uint8_t *H = Fv.data();
  // Clearing the header also supplies the zero vector, the {0, 0} entry that ends the block map,
  // and the zero checksum field that the sum below relies on.
  std::memset(H, 0, HeaderLength);
  std::memcpy(H + FV_OFFSET_FILE_SYSTEM, &kFfs2FileSystemGuid, sizeof(EFI_GUID));
  Put64(H + FV_OFFSET_LENGTH, VolumeSize);
  Put32(H + FV_OFFSET_SIGNATURE, FV_SIGNATURE);
  Put32(H + FV_OFFSET_ATTRIBUTES, kFvAttributes);
  Put16(H + FV_OFFSET_HEADER_LENGTH, HeaderLength);
  H[FV_OFFSET_REVISION] = FV_REVISION;
  Put32(H + FV_OFFSET_BLOCK_MAP, VolumeSize / kFvBlockSize);
  Put32(H + FV_OFFSET_BLOCK_MAP + kFvBlockOffsetLength, kFvBlockSize);
  // Comes last because the sum runs over every header field set above.
  Put16(H + FV_OFFSET_CHECKSUM, static_cast<uint16_t>(0x10000 - FvSum16(H, HeaderLength)));

  uint64_t Next = AlignUp(HeaderLength, 8);
  for (size_t I = 0; I < Files.size(); I++) {
    const VolumeFile &F = Files[I];
    const uint32_t Alignment = F.Alignment < 8 ? 8 : F.Alignment;
    // Files start at multiples of 8, so smaller alignments are raised to 8 and larger ones must be
    // multiples of it.
    if (Alignment % 8 != 0 || F.Bytes.size() < kFfsFileHeaderSize || F.Bytes.size() > kMaxFileSize) {
      return Refuse(Error, "file " + std::to_string(I) + " has a bad size or alignment");
    }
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
      // The pad file spans the gap exactly, so a walk from file to file reaches At. Its body stays
      // 0xFF like free space, and with no attributes it gets the fixed checksum.
      std::vector<uint8_t> Pad = FileHeader(EFI_GUID{}, kFvFileTypePad, 0);
      Pad.resize(At - Next, 0xFF);
      FinishFile(&Pad);
      std::memcpy(H + Next, Pad.data(), Pad.size());
    }
    std::memcpy(H + At, F.Bytes.data(), F.Bytes.size());
    // The up to 7 bytes skipped here keep their 0xFF; a gap that is not erased is a fault when the
    // volume is read.
    Next = AlignUp(At + F.Bytes.size(), 8);
  }
  *Volume = std::move(Fv);
  return true;
}

bool CheckFfsFile(const uint8_t *File, size_t Available, bool ErasePolarity, std::string *Error) {
  FV_REPORT Report = {};
  if (FvCheckFile(File, static_cast<UINT32>(Available), ErasePolarity, &Report) != FV_FAULT::NONE) {
    return Refuse(Error, FvFaultText(Report));
  }
  return true;
}

// The reasons start with a verb, for the caller to put the file's name in front. Size is compared
// both ways, so trailing bytes are refused as well as missing ones.
bool CheckWholeFfsFile(const std::vector<uint8_t> &Bytes, std::string *Error) {
  if (Bytes.size() < kFfsFileHeaderSize) {
    return Refuse(Error, "is cut short: " + std::to_string(Bytes.size()) + " bytes, less than the " +
                             std::to_string(kFfsFileHeaderSize) + "-byte header of a firmware file");
  }
  const uint32_t Size = FvSize24(Bytes.data() + FFS_OFFSET_SIZE);
  if (Size > Bytes.size()) {
    return Refuse(Error, "is cut short: its header gives " + std::to_string(Size) + " bytes, the file holds " +
                             std::to_string(Bytes.size()));
  }
  if (Size < Bytes.size()) {
    return Refuse(Error, "holds " + std::to_string(Bytes.size()) + " bytes, more than the " + std::to_string(Size) +
                             " its header gives");
  }
  std::string Why;
  // The polarity is true to match the state byte that SealFfsFile writes.
  if (!CheckFfsFile(Bytes.data(), Bytes.size(), true, &Why)) {
    return Refuse(Error, "is not a valid firmware file: " + Why);
  }
  return true;
}

// The whole volume is checked before the first file is listed, so after a failure *Files is empty.
// Offsets in the list count from Data.
bool ParseVolume(const uint8_t *Data, size_t Size, std::vector<FvFileInfo> *Files, std::string *Error) {
  Files->clear();
  FV_VOLUME Volume;
  FV_REPORT Report = {};
  if (FvParseVolume(Data, static_cast<UINT32>(Size), &Volume, &Report) != FV_FAULT::NONE) {
    // A fault of one file's own says where the file lies.
    return Refuse(Error, (FvIsFileFault(Report.Fault) ? "at " + HexText(Report.At) + ": " : "") + FvFaultText(Report));
  }
  FV_FILE F;
  // The cursor starts at 0 and FvNextFile moves it along until it finds no further file.
  for (UINT32 Cursor = 0; FvNextFile(Volume, &Cursor, &F);) {
    Files->push_back(FvFileInfo{F.Offset, F.Name, F.Type, F.Attributes, F.Size});
  }
  return true;
}

// Works like ParseVolume, one level down: check everything, then list. Offsets count from the
// start of the file, its header included.
bool ParseSections(const uint8_t *File, uint32_t FileSize, std::vector<FvSectionInfo> *Sections, std::string *Error) {
  Sections->clear();
  FV_REPORT Report = {};
  if (FvCheckSections(File, FileSize, &Report) != FV_FAULT::NONE) {
    return Refuse(Error, FvFaultText(Report));
  }
  FV_SECTION S;
  for (UINT32 Cursor = 0; FvNextSection(File, FileSize, &Cursor, &S);) {
    Sections->push_back(FvSectionInfo{S.Offset, S.Type, S.DataOffset, S.DataSize});
  }
  return true;
}

// *Section is written only when a section of Type is found.
bool FindSection(const uint8_t *File, uint32_t FileSize, uint8_t Type, FvSectionInfo *Section, std::string *Error) {
  FV_SECTION S;
  FV_REPORT Report = {};
  if (FvFindSection(File, FileSize, Type, &S, &Report) != FV_FAULT::NONE) {
    return Refuse(Error, FvFaultText(Report));
  }
  *Section = FvSectionInfo{S.Offset, S.Type, S.DataOffset, S.DataSize};
  return true;
}

// Works in place, and Error must not be null. A failure partway leaves the files handled before it
// rebased and sealed, so the volume should then be discarded.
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
      // Summed in 64 bits so that an address past 4 GiB shows instead of wrapping. Base
      // 0x4F000000, file offset 0x60 and data offset 0x40 give 0x4F0000A0.
      const uint64_t Address = static_cast<uint64_t>(BaseAddress) + F.Offset + S.DataOffset;
      PeInfo Info;
      if (Address % kPe32DataAlignment != 0) {
        return Refuse(Error, "file " + GuidToString(F.Name) + ": its PE32 image at " + HexText(Address) + " is not " +
                                 std::to_string(kPe32DataAlignment) + "-byte aligned");
      }
      // The range test comes first, so the cast to 32 bits never cuts an address short.
      if (Address > 0xFFFFFFFFull ||
          !RebasePe32InPlace(File + S.DataOffset, S.DataSize, static_cast<uint32_t>(Address), &Info, Error)) {
        *Error = "file " + GuidToString(F.Name) + ": " + (Address > 0xFFFFFFFFull ? "lies above 4 GiB" : *Error);
        return false;
      }
      Changed = true;
    }
    if (Changed) {
      // Relocation changes bytes under the data checksum but not the file's size, so sealing is
      // enough.
      SealFfsFile(File, F.Size);
    }
  }
  return true;
}

// Allows for two alignment gaps and 256 further bytes, then rounds up to whole blocks, as
// BuildVolume demands. Small modules get the 64 KiB minimum.
uint64_t VolumeSizeForModule(uint64_t FileSize) {
  constexpr uint64_t kMinimum = 0x10000;
  const uint64_t Needed = (FileSize + 2 * kPe32DataAlignment + 256 + kFvBlockSize - 1) / kFvBlockSize * kFvBlockSize;
  return Needed < kMinimum ? kMinimum : Needed;
}

}  // namespace host
