// Digests computed by the module's own SHA-1, SHA-256 and SHA-512 (their
// Init, Update and Final steps in the host library), over a stream of any
// length or over bytes in memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "crypto/hash/HashData.h"
#include "tools/common/InputFile.h"

namespace tools {

// The digest of everything In yields, read in 64 KiB chunks. False with the
// system's reason when a read fails.
bool DigestStream(HASH_ALGORITHM Algorithm, InputStream &In, std::vector<uint8_t> *Digest, std::string *Error);

// The SHA-256 digest of Length bytes at Data.
std::vector<uint8_t> Sha256Of(const uint8_t *Data, size_t Length);

}  // namespace tools
