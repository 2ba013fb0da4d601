// The encoded block of an RSASSA-PKCS1-v1_5 signature (RFC 8017): the
// exponentiation's result written out as an octet string, and the check of
// that string against the EMSA-PKCS1-v1_5 encoding of a digest.
#pragma once

#include "crypto/hash/HashData.h"

extern "C" {

// Writes the WordCount-word number at Words into exactly ByteCount bytes, most
// significant first, zero bytes on the left; WordCount 0 gives ByteCount
// zeros. Returns EFI_BUFFER_TOO_SMALL when non-zero bytes do not fit (Bytes
// then holds the ByteCount least significant bytes), else EFI_SUCCESS.
[[nodiscard]] EFI_STATUS BigNumToBytes(const UINT32 *Words, UINT32 WordCount, UINT8 *Bytes, UINT32 ByteCount);

// Checks the BlockLength-byte Block against the encoding of the digest at
// Digest for Algorithm (1 SHA-1, 2 SHA-256, 3 SHA-512): 0x00 0x01, at least
// eight 0xFF, 0x00, the DigestInfo prefix, the digest, and nothing more.
// Returns EFI_SUCCESS when it is exactly that, EFI_UNSUPPORTED for another
// Algorithm, EFI_INVALID_PARAMETER when BlockLength cannot hold the encoding
// (shorter than prefix + digest + 11), else EFI_SECURITY_VIOLATION.
[[nodiscard]] EFI_STATUS Pkcs1V15CheckBlock(const UINT8 *Block, UINT32 BlockLength, const UINT8 *Digest,
                                            HASH_ALGORITHM Algorithm);

}  // extern "C"
