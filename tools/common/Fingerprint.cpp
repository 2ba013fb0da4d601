/*
 * Turns bytes into hex text and a modulus into its SHA-256 fingerprint.
 */
#include "tools/common/Fingerprint.h"

#include <algorithm>

#include "crypto/hash/Sha256.h"

namespace tools {

std::string Hex(const uint8_t *Data, size_t Length) {
  static const char kDigits[] = "0123456789abcdef";
  std::string Text(2 * Length, '0');
  for (size_t I = 0; I < Length; I++) {
    // High nibble first: 0xA7 gives 10 and 7, written "a7".
    Text[2 * I] = kDigits[Data[I] >> 4];
    Text[2 * I + 1] = kDigits[Data[I] & 15];
  }
  return Text;
}

std::vector<uint8_t> ModulusFingerprint(const uint8_t *LittleEndian, size_t Length) {
  // Works on a copy, so the caller's modulus keeps its order; 01 02 03 is hashed as 03 02 01.
  std::vector<uint8_t> BigEndian(LittleEndian, LittleEndian + Length);
  std::reverse(BigEndian.begin(), BigEndian.end());
  SHA256_CONTEXT Context;
  UINT8 *Digest = nullptr;
  (void)Sha256Init(&Context);
  (void)Sha256UpdateFinal(&Context, BigEndian.data(), static_cast<UINT32>(BigEndian.size()), &Digest);
  return std::vector<uint8_t>(Digest, Digest + 32);
}

}  // namespace tools
