// The firmware-volume parser on hostile bytes: volumes, files and sections
// must be refused or walked, never read out of bounds, and rebasing a volume
// for execute-in-place must stay inside it.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host/FirmwareVolume.h"
#include "platform-core/MemoryMap.h"

namespace {

// Renews the volume header's checksum, so that inputs get past it to the files.
void ResealHeader(std::vector<uint8_t> &Volume) {
  if (Volume.size() < 56) {
    return;
  }
  uint16_t Length;
  std::memcpy(&Length, &Volume[48], 2);
  if (Length < 56 || Length > Volume.size() || Length % 2 != 0) {
    return;
  }
  Volume[50] = Volume[51] = 0;
  uint16_t Sum = 0;
  for (size_t I = 0; I < Length; I += 2) {
    Sum = static_cast<uint16_t>(Sum + (Volume[I] | (Volume[I + 1] << 8)));
  }
  const uint16_t Check = static_cast<uint16_t>(0x10000 - Sum);
  std::memcpy(&Volume[50], &Check, 2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  std::vector<host::FvFileInfo> Files;
  std::string Error;
  (void)host::ParseVolume(Data, Size, &Files, &Error);

  std::vector<uint8_t> Volume(Data, Data + Size);
  ResealHeader(Volume);
  if (host::ParseVolume(Volume.data(), Volume.size(), &Files, &Error)) {
    for (const host::FvFileInfo &F : Files) {
      std::vector<host::FvSectionInfo> Sections;
      (void)host::ParseSections(Volume.data() + F.Offset, F.Size, &Sections, &Error);
    }
    (void)host::RebaseVolumeForExecuteInPlace(&Volume, EMULATOR_FLASH_BASE, &Error);
  }

  // The bytes as a single firmware file.
  if (host::CheckFfsFile(Data, Size, true, &Error)) {
    std::vector<host::FvSectionInfo> Sections;
    (void)host::ParseSections(Data, host::Size24(Data + 20), &Sections, &Error);
  }
  return 0;
}
