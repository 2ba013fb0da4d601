// PI firmware files and firmware volumes, as the emulated flash holds them:
// building a PEIM file around a PE32 image and a small FFS2 volume around
// files, rebasing the volume's images for execute-in-place at the volume's
// address, and reading volumes, files and sections back through the platform
// core's walker (platform-core/FirmwareFileSystem.h), which decides what is
// accepted, each refusal worded as a one-line reason. Erase polarity is 1
// throughout the builders (erased bytes read 0xFF); the walker honours either.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform-core/DependencyExpression.h"
#include "platform-core/FirmwareFileSystem.h"
#include "support/Base.h"

namespace host {

constexpr uint32_t kFfsFileHeaderSize = FFS_FILE_HEADER_SIZE;
constexpr uint32_t kFvHeaderSize = FV_HEADER_SIZE;  // without the block map
constexpr uint32_t kFvBlockSize = 0x1000;

constexpr uint8_t kFvFileTypeRaw = FV_FILE_TYPE_RAW;
constexpr uint8_t kFvFileTypePeim = FV_FILE_TYPE_PEIM;
constexpr uint8_t kFvFileTypePad = FV_FILE_TYPE_PAD;

constexpr uint8_t kSectionPe32 = FFS_SECTION_PE32;
constexpr uint8_t kSectionUserInterface = 0x15;
constexpr uint8_t kSectionRaw = 0x19;
constexpr uint8_t kSectionPeiDepex = 0x1B;

constexpr uint8_t kFfsAttribLargeFile = FFS_ATTRIB_LARGE_FILE;
constexpr uint8_t kFfsAttribChecksum = FFS_ATTRIB_CHECKSUM;
constexpr uint8_t kFfsFixedChecksum = FFS_FIXED_CHECKSUM;

// File states (PI), as the bits read with erase polarity 0.
constexpr uint8_t kFileHeaderConstruction = FFS_STATE_HEADER_CONSTRUCTION;
constexpr uint8_t kFileHeaderValid = FFS_STATE_HEADER_VALID;
constexpr uint8_t kFileDataValid = FFS_STATE_DATA_VALID;
constexpr uint8_t kFileMarkedForUpdate = FFS_STATE_MARKED_FOR_UPDATE;
constexpr uint8_t kFileDeleted = FFS_STATE_DELETED;
constexpr uint8_t kFileHeaderInvalid = FFS_STATE_HEADER_INVALID;
constexpr uint8_t kFileStateValidPolarity1 =
    static_cast<uint8_t>(~(kFileHeaderConstruction | kFileHeaderValid | kFileDataValid));

constexpr uint32_t kFvbErasePolarity = FVB_ERASE_POLARITY;

// Where a PE32 image's first byte must lie: its /align:32 file layout is its
// memory layout, and its code may rely on the alignment of its constants.
constexpr uint32_t kPe32DataAlignment = 32;

// The FFS2 file-system GUID 8C8CE578-8A3D-4F1C-9935-896185C32DD3.
extern const EFI_GUID kFfs2FileSystemGuid;
// The name of the module's own firmware file.
extern const EFI_GUID kCapsulePeiFileGuid;  // C6213DAA-AC88-4752-A028-C216FCF9EFED
// The name of the PI adapter's firmware file.
extern const EFI_GUID kPiAdapterFileGuid;  // 3F6048FD-84A8-4958-9A3E-B16205326C99

// Appends a section of Type with Data to File (a file under construction,
// its header included), first padding File to a 4-byte boundary with zeros.
void AppendSection(std::vector<uint8_t> *File, uint8_t Type, const std::vector<uint8_t> &Data);

// Sets the header and data checksums of the file in File[0, Size) and its
// State to valid (erase polarity 1). The header's Size field must be set.
void SealFfsFile(uint8_t *File, size_t Size);

// A whole firmware file of Type around Body (its sections, or raw bytes),
// with FFS_ATTRIB_CHECKSUM and both checksums. Body must leave the file
// below 16 MiB.
std::vector<uint8_t> BuildFfsFile(const EFI_GUID &Name, uint8_t Type, const std::vector<uint8_t> &Body);

// A PEIM file around the PE32 image Pe32: a PEI_DEPEX section holding Depex
// (by default TRUE, END), a RAW section as padding where needed, and the PE32
// section, laid out so that the image's first byte lies
// kPe32DataAlignment-aligned whenever the file itself starts at such an
// address.
std::vector<uint8_t> BuildPeimFile(const EFI_GUID &Name, const std::vector<uint8_t> &Pe32,
                                   const std::vector<uint8_t> &Depex = {DEPEX_TRUE, DEPEX_END});

// A file to place in a volume, at an offset that is a multiple of Alignment
// (8 at least; pad files fill the gaps).
struct VolumeFile {
  std::vector<uint8_t> Bytes;
  uint32_t Alignment = 8;
};

// The size of the smallest volume of whole blocks, at least 64 KiB, that holds
// one file of FileSize bytes with the alignment of a PE32 image (header, a pad
// file and the file). 64-bit, so that no file size can wrap it.
uint64_t VolumeSizeForModule(uint64_t FileSize);

// An FFS2 volume of VolumeSize bytes (a multiple of kFvBlockSize) holding
// Files in order, the rest erased. False with a reason when they do not fit.
bool BuildVolume(const std::vector<VolumeFile> &Files, uint32_t VolumeSize, std::vector<uint8_t> *Volume,
                 std::string *Error);

// The PE32 image of every file of Volume rebased for execution where it will
// lie once the volume is at BaseAddress, with the files' checksums renewed;
// what a firmware build does for images that execute in place.
bool RebaseVolumeForExecuteInPlace(std::vector<uint8_t> *Volume, uint32_t BaseAddress, std::string *Error);

struct FvFileInfo {
  uint32_t Offset = 0;  // from the start of the volume
  EFI_GUID Name = {};
  uint8_t Type = 0;
  uint8_t Attributes = 0;
  uint32_t Size = 0;  // header included
};

struct FvSectionInfo {
  uint32_t Offset = 0;  // of the section header, from the start of the file
  uint8_t Type = 0;
  uint32_t DataOffset = 0;  // from the start of the file
  uint32_t DataSize = 0;
};

// Walks the volume in Data[0, Size) as FvParseVolume does: header (zero
// vector, FFS2 GUID, "_FVH", length, header length and checksum, revision,
// block map), then every file, each checked by CheckFfsFile, 8-byte aligned,
// names unique, the gaps and the free space at the end erased. Deleted files
// are skipped. False with a reason for a malformed volume.
bool ParseVolume(const uint8_t *Data, size_t Size, std::vector<FvFileInfo> *Files, std::string *Error);

// Checks the firmware file at File with Available bytes behind it: size,
// state, header checksum and data checksum (or the fixed 0xAA).
bool CheckFfsFile(const uint8_t *File, size_t Available, bool ErasePolarity, std::string *Error);

// Checks that Bytes are one whole firmware file, as a tool is given one: its
// header whole and its Size exactly the bytes there are, then CheckFfsFile
// (erase polarity 1). False with the rest of a sentence about the file in
// *Error: "is cut short: its header gives 31168 bytes, the file holds 5000".
bool CheckWholeFfsFile(const std::vector<uint8_t> &Bytes, std::string *Error);

// The sections of a checked file of FileSize bytes, in order.
bool ParseSections(const uint8_t *File, uint32_t FileSize, std::vector<FvSectionInfo> *Sections, std::string *Error);

// The first section of Type in the file; false with a reason when it has none.
bool FindSection(const uint8_t *File, uint32_t FileSize, uint8_t Type, FvSectionInfo *Section, std::string *Error);

// The 24-bit size of a file or section header.
inline uint32_t Size24(const uint8_t *Field) { return FvSize24(Field); }

// The one-line reason for a refusal of the core's walker.
std::string FvFaultText(const FV_REPORT &Report);

}  // namespace host
