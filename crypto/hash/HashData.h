// The module's one-shot hashing service and the identifiers of its three
// digests (FIPS 180-4: SHA-1, SHA-256, SHA-512).
#pragma once

#include "support/PeiServices.h"

typedef UINT32 HASH_ALGORITHM;

constexpr HASH_ALGORITHM HASH_ALGORITHM_SHA1 = 1;
constexpr HASH_ALGORITHM HASH_ALGORITHM_SHA256 = 2;
constexpr HASH_ALGORITHM HASH_ALGORITHM_SHA512 = 3;

constexpr UINT32 SHA1_DIGEST_SIZE = 20;
constexpr UINT32 SHA256_DIGEST_SIZE = 32;
constexpr UINT32 SHA512_DIGEST_SIZE = 64;

extern "C" {

// The padding every finalisation takes its bytes from: 0x80, then 127 zeros.
extern const UINT8 HashPadding[128];

// Hashes DataLength bytes at Data (not read when DataLength is 0) with
// Algorithm and writes the digest (20, 32 or 64 bytes) to Digest. The context
// comes from the pool. Returns EFI_UNSUPPORTED for an Algorithm other than 1, 2
// or 3 (nothing allocated) and EFI_OUT_OF_RESOURCES when the pool gives no
// context; in both cases Digest is not written.
[[nodiscard]] EFI_STATUS HashData(EFI_PEI_SERVICES **PeiServices, HASH_ALGORITHM Algorithm, const VOID *Data,
                                  UINT32 DataLength, UINT8 *Digest);

}  // extern "C"
