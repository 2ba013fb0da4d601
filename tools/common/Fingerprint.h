// How every tool writes bytes and names an RSA key: lowercase hex, and the
// fingerprint of a modulus (SHA-256 of its bytes most significant first, as
// `openssl rsa -pubin -modulus` shows them), computed by the module's own
// SHA-256. capsule-tool inspect and capsule-board show print the same
// fingerprint for one key.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tools {

// Lowercase hex of Length bytes at Data, two digits a byte.
std::string Hex(const uint8_t *Data, size_t Length);
inline std::string Hex(const std::vector<uint8_t> &Bytes) { return Hex(Bytes.data(), Bytes.size()); }

// The fingerprint of the modulus whose Length bytes at LittleEndian are
// stored least significant first (as the key provider, the trailer and the
// boot block's key record hold them): 32 bytes.
std::vector<uint8_t> ModulusFingerprint(const uint8_t *LittleEndian, size_t Length);
inline std::vector<uint8_t> ModulusFingerprint(const std::vector<uint8_t> &LittleEndian) {
  return ModulusFingerprint(LittleEndian.data(), LittleEndian.size());
}

}  // namespace tools
