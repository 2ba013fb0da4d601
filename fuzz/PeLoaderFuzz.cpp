// The PE/COFF loader on hostile files: parsing, loading with relocations and
// export lookup must refuse or succeed, never read or write out of bounds.
#include <cstdint>
#include <string>
#include <vector>

#include "host/PeCoff.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  host::PeInfo Info;
  std::string Error;
  if (!host::ParsePe32(Data, Size, &Info, &Error)) {
    return 0;
  }
  // Only images of a plausible size are loaded; the parser has checked the rest.
  if (Info.SizeOfImage == 0 || Info.SizeOfImage > (16u << 20)) {
    return 0;
  }
  std::vector<uint8_t> Loaded(Info.SizeOfImage);
  host::PeInfo LoadedInfo;
  if (!host::LoadPe32(Data, Size, Loaded.data(), Loaded.size(), 0x00400000, &LoadedInfo, &Error)) {
    return 0;
  }
  uint32_t Rva = 0;
  for (const char *Name : {"_ModuleEntryPoint", "CapsuleCoalesce", "HashData", "NoSuchExport"}) {
    (void)host::FindPe32Export(Loaded.data(), LoadedInfo, Name, &Rva, &Error);
  }
  // In place, on a copy of the file whose layout is its memory layout.
  if (Info.FileLayoutIsMemoryLayout()) {
    std::vector<uint8_t> Copy(Data, Data + Size);
    host::PeInfo InPlace;
    (void)host::RebasePe32InPlace(Copy.data(), Copy.size(), 0x4F001000, &InPlace, &Error);
  }
  return 0;
}
