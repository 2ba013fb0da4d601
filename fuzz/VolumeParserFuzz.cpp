// The platform core's firmware-volume walker on hostile bytes, as the board
// runs it (the volume checked whole, its first PEIM file, that file's PE32
// section, the image parsed) and as the host wraps it (every file's sections,
// rebasing the volume for execute-in-place, the bytes as a single file):
// volumes, files and sections must be refused or walked, never read out of
// bounds, and whatever the walker gives must lie inside what it was given.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/firmware/FirmwareVolume.h"
#include "platform-core/FirmwareFileSystem.h"
#include "platform-core/MemoryMap.h"
#include "platform-core/Pe32Image.h"

namespace {

// Renews the volume header's checksum, so that inputs get past it to the files.
void ResealHeader(std::vector<uint8_t> &Volume) {
  if (Volume.size() < FV_HEADER_SIZE) {
    return;
  }
  uint16_t Length;
  std::memcpy(&Length, &Volume[FV_OFFSET_HEADER_LENGTH], 2);
  if (Length < FV_HEADER_SIZE || Length > Volume.size() || Length % 2 != 0) {
    return;
  }
  Volume[FV_OFFSET_CHECKSUM] = Volume[FV_OFFSET_CHECKSUM + 1] = 0;
  const uint16_t Check = static_cast<uint16_t>(0x10000 - FvSum16(Volume.data(), Length));
  std::memcpy(&Volume[FV_OFFSET_CHECKSUM], &Check, 2);
}

void Require(bool Holds, const char *What) {
  if (!Holds) {
    std::fprintf(stderr, "the walker gave %s\n", What);
    std::abort();
  }
}

// What the board does with the volume at the base of its ROM.
void BoardPath(const std::vector<uint8_t> &Bytes) {
  FV_VOLUME Volume;
  FV_FILE Module;
  FV_SECTION Section;
  if (FvParseVolume(Bytes.data(), static_cast<UINT32>(Bytes.size()), &Volume, nullptr) != FV_FAULT::NONE ||
      FvFindFile(Volume, FV_FILE_TYPE_PEIM, &Module, nullptr) != FV_FAULT::NONE) {
    return;
  }
  Require(Module.Offset + static_cast<uint64_t>(Module.Size) <= Volume.Length && Volume.Length <= Bytes.size(),
          "a file outside the volume");
  const uint8_t *File = Volume.Data + Module.Offset;
  if (FvFindSection(File, Module.Size, FFS_SECTION_PE32, &Section, nullptr) != FV_FAULT::NONE) {
    return;
  }
  Require(Section.DataOffset + static_cast<uint64_t>(Section.DataSize) <= Module.Size, "a section outside its file");
  PE32_HEADERS Headers;
  (void)Pe32Parse(File + Section.DataOffset, Section.DataSize, &Headers, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  std::vector<host::FvFileInfo> Files;
  std::string Error;
  (void)host::ParseVolume(Data, Size, &Files, &Error);

  std::vector<uint8_t> Volume(Data, Data + Size);
  ResealHeader(Volume);
  BoardPath(Volume);
  if (host::ParseVolume(Volume.data(), Volume.size(), &Files, &Error)) {
    for (const host::FvFileInfo &F : Files) {
      Require(F.Offset + static_cast<uint64_t>(F.Size) <= Volume.size(), "a file outside the volume");
      std::vector<host::FvSectionInfo> Sections;
      if (host::ParseSections(Volume.data() + F.Offset, F.Size, &Sections, &Error)) {
        for (const host::FvSectionInfo &S : Sections) {
          Require(S.DataOffset + static_cast<uint64_t>(S.DataSize) <= F.Size, "a section outside its file");
        }
      }
    }
    (void)host::RebaseVolumeForExecuteInPlace(&Volume, EMULATOR_FLASH_BASE, &Error);
  }

  // The bytes as a single firmware file, as the board's file loader checks the one it is given.
  if (host::CheckFfsFile(Data, Size, true, &Error)) {
    std::vector<host::FvSectionInfo> Sections;
    (void)host::ParseSections(Data, host::Size24(Data + FFS_OFFSET_SIZE), &Sections, &Error);
  }
  return 0;
}
