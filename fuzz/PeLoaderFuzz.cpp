// The platform core's PE32 loader on hostile files, as the board runs it
// (parse, then load into a destination of exactly SizeOfImage bytes) and as
// the host wraps it (messages, in-place rebasing, export lookup): every path
// must refuse or succeed and never read or write out of bounds. The
// destination is guarded on both sides, so a stray write fails the run in
// any build, not only under AddressSanitizer.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/firmware/PeCoff.h"
#include "platform-core/Pe32Image.h"

namespace {

constexpr size_t kGuard = 64;
constexpr uint8_t kGuardByte = 0xC5;

void CheckGuards(const std::vector<uint8_t> &Buffer, size_t Size, const char *What) {
  for (size_t I = 0; I < kGuard; I++) {
    if (Buffer[I] != kGuardByte || Buffer[kGuard + Size + I] != kGuardByte) {
      std::fprintf(stderr, "%s wrote outside its destination of %zu bytes\n", What, Size);
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  PE32_HEADERS Headers;
  PE32_REPORT Report;
  host::PeInfo Info;
  std::string Error;
  const bool Parsed = Pe32Parse(Data, static_cast<UINT32>(Size), &Headers, &Report) == PE32_FAULT::NONE;
  // The host's wrapper accepts exactly what the core accepts, and words every refusal.
  if (host::ParsePe32(Data, Size, &Info, &Error) != Parsed || (!Parsed && Error.empty())) {
    std::fprintf(stderr, "the host's parser and the core disagree: %s\n", Error.c_str());
    std::abort();
  }
  // Only images of a plausible size are loaded; the parser has checked the rest.
  if (!Parsed || Headers.SizeOfImage == 0 || Headers.SizeOfImage > (16u << 20)) {
    return 0;
  }
  // The board's load: into pages it allocated, here exactly SizeOfImage
  // bytes between guards, at an address that makes every relocation move.
  std::vector<uint8_t> Destination(kGuard + Headers.SizeOfImage + kGuard, kGuardByte);
  PE32_HEADERS Loaded;
  const PE32_FAULT Fault = Pe32Load(Data, static_cast<UINT32>(Size), Destination.data() + kGuard, Headers.SizeOfImage,
                                    Headers.ImageBase + 0x00100000u, &Loaded, &Report);
  CheckGuards(Destination, Headers.SizeOfImage, "Pe32Load");
  if (Fault != PE32_FAULT::NONE) {
    return 0;
  }
  uint32_t Rva = 0;
  for (const char *Name : {"_ModuleEntryPoint", "CapsuleCoalesce", "HashData", "NoSuchExport"}) {
    (void)host::FindPe32Export(Destination.data() + kGuard, Info, Name, &Rva, &Error);
  }
  // In place, on a copy of the file whose layout is its memory layout.
  if (Info.FileLayoutIsMemoryLayout()) {
    std::vector<uint8_t> Copy(kGuard + Size + kGuard, kGuardByte);
    std::copy(Data, Data + Size, Copy.begin() + kGuard);
    host::PeInfo InPlace;
    (void)host::RebasePe32InPlace(Copy.data() + kGuard, Size, 0x4F001000, &InPlace, &Error);
    CheckGuards(Copy, Size, "RebasePe32InPlace");
  }
  return 0;
}
