/*
 * Makes the inputs for signed-capsule tests and judges a capsule's framing independently of the
 * module under test. Keys are generated lazily into a process-wide cache, which takes no lock.
 * Volumes are filled from a seed, so equal arguments give equal bytes. The framing check works
 * from the front of the buffer: optional record header, volume length, then the two GUIDs at the
 * trailer's ends; it never looks at the signature.
 */
#include "SignedCapsule.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "host/firmware/FirmwareVolume.h"
#include "host/platform/Platform.h"

namespace capsule_test {

namespace {

// Trailer GUIDs, written here from their registry form rather than taken
// from the module's header, so that a typo there shows.
const EFI_GUID kStartGuid = host::GuidFromString("A7717414-C616-4977-9420-844712A735BF");
const EFI_GUID kEndGuid = host::GuidFromString("B0709B22-B940-45DB-8A78-FE8852B01A3F");
const EFI_GUID kSamplePayloadGuid = host::GuidFromString("5C1E8A36-0F27-4D9B-B2C4-7A1E3D5F6B80");

constexpr uint32_t kTrailerBytes = 544;

}  // namespace

const host::SigningKey &CachedKey(uint32_t Index) {
  static std::unique_ptr<host::SigningKey> Keys[4];
  if (Index >= 4) {
    std::fprintf(stderr, "CachedKey: only keys 0 to 3 exist\n");
    std::abort();
  }
  if (Keys[Index] == nullptr) {
    Keys[Index] = host::SigningKey::Generate();
    if (Keys[Index] == nullptr) {
      std::fprintf(stderr, "CachedKey: OpenSSL cannot make an RSA-2048 key\n");
      std::abort();
    }
  }
  return *Keys[Index];
}

std::vector<uint8_t> SampleVolume(uint32_t VolumeSize, uint32_t Seed) {
  // The file takes what the volume header (with its block map) and the file
  // header leave.
  std::vector<uint8_t> Body(VolumeSize - 0x100);
  // Unsigned arithmetic wraps modulo 2^32, and the + 1 gives Seed 0 a nonzero start. Each byte
  // comes from the top of State because the low bits of such a generator repeat after short
  // periods.
  uint32_t State = Seed * 2654435761u + 1;
  for (uint8_t &Byte : Body) {
    State = State * 1103515245u + 12345u;
    Byte = static_cast<uint8_t>(State >> 24);
  }
  std::vector<uint8_t> Volume;
  std::string Error;
  if (!host::BuildVolume({{host::BuildFfsFile(kSamplePayloadGuid, host::kFvFileTypeRaw, Body), 8}}, VolumeSize, &Volume,
                         &Error)) {
    std::fprintf(stderr, "SampleVolume: %s\n", Error.c_str());
    std::abort();
  }
  return Volume;
}

std::vector<uint8_t> WithRecordHeader(const std::vector<uint8_t> &Capsule) {
  std::vector<uint8_t> Bytes(kRecordHeaderBytes + Capsule.size());
  const uint32_t Size = static_cast<uint32_t>(Capsule.size());
  std::memcpy(Bytes.data(), "CapD", 4);
  std::memcpy(Bytes.data() + 4, &Size, 4);
  std::copy(Capsule.begin(), Capsule.end(), Bytes.begin() + kRecordHeaderBytes);
  return Bytes;
}

FramingVerdict ReferenceFraming(const uint8_t *Buffer, uint32_t Size) {
  uint64_t Offset = 0;
  uint64_t Left = Size;
  if (Left >= 4 && std::memcmp(Buffer, "CapD", 4) == 0) {
    if (Left < kRecordHeaderBytes) {
      return {Framing::TooSmall};
    }
    Offset = kRecordHeaderBytes;
    Left -= kRecordHeaderBytes;
  }
  // FvLength occupies bytes 32 to 39 of the volume, so 40 bytes must remain after any record
  // header: 48 in all with "CapD", 40 without.
  if (Left < kFvLengthOffset + 8) {
    return {Framing::TooSmall};
  }
  uint64_t FvLength;
  std::memcpy(&FvLength, Buffer + Offset + kFvLengthOffset, 8);
  if (FvLength == Left) {
    return {Framing::NoTrailer};
  }
  // The first test keeps the unsigned subtraction from wrapping. With Left = 12832, only FvLength
  // = 12288 passes.
  if (Left < kTrailerBytes || FvLength != Left - kTrailerBytes) {
    return {Framing::BadSize};
  }
  const uint8_t *Trailer = Buffer + Offset + FvLength;
  if (std::memcmp(Trailer, &kStartGuid, 16) != 0 || std::memcmp(Trailer + kTrailerBytes - 16, &kEndGuid, 16) != 0) {
    return {Framing::BadGuid};
  }
  return {Framing::Good, static_cast<uint32_t>(Offset), static_cast<uint32_t>(FvLength)};
}

}  // namespace capsule_test
