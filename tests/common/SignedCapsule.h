// Signed capsules for the tests and the authentication fuzzer: RSA-2048 keys
// made once per process (key generation takes a noticeable while), small PI
// firmware volumes of recognisable content, and the framing rules of a signed
// capsule written out plainly, as a reference to hold the module against.
#pragma once

#include <cstdint>
#include <vector>

#include "host/scenario/CapsuleSigning.h"

namespace capsule_test {

constexpr uint32_t kRecordHeaderBytes = 8;  // "CapD" and the capsule size
constexpr uint32_t kFvLengthOffset = 32;

// Fresh RSA-2048 keys (e = 65537), Index 0 to 3, each made on first use and
// kept for the rest of the process.
const host::SigningKey &CachedKey(uint32_t Index);

// A PI firmware volume of VolumeSize bytes (a multiple of 4 KiB) holding one
// raw file whose bytes follow Seed.
std::vector<uint8_t> SampleVolume(uint32_t VolumeSize, uint32_t Seed);

// Bytes with the gathered capsule's "CapD" header (Size = Capsule's size) in front.
std::vector<uint8_t> WithRecordHeader(const std::vector<uint8_t> &Capsule);

// What the framing of a signed capsule says about Buffer (Size bytes).
enum class Framing {
  TooSmall,   // no room for the header word, the record header or FvLength
  NoTrailer,  // FvLength equals the size: a volume and nothing behind it
  BadSize,    // FvLength is not the size less the 544-byte trailer
  BadGuid,    // a trailer GUID is not the one it must be
  Good,       // a volume and its trailer: the signature decides
};
struct FramingVerdict {
  Framing Kind;
  uint32_t VolumeOffset = 0;  // for Good: where the volume starts in the buffer
  uint32_t VolumeBytes = 0;   // for Good: FvLength
};
FramingVerdict ReferenceFraming(const uint8_t *Buffer, uint32_t Size);

}  // namespace capsule_test
