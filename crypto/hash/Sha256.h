// SHA-256 (FIPS 180-4) in three steps on a caller-owned context record.
#pragma once

#include "crypto/hash/HashData.h"

constexpr UINT32 SHA256_BLOCK_SIZE = 64;

// One SHA-256 computation, with the same Status rules as SHA1_CONTEXT. State
// holds H0..H7 as native words while hashing and the 32-byte big-endian digest
// after finalisation.
struct SHA256_CONTEXT {
  EFI_STATUS Status;
  UINT64 MessageLength;  // bytes taken in, modulo 2^64
  UINT32 State[8];
  UINT8 Buffer[SHA256_BLOCK_SIZE];  // the current incomplete block
  UINT32 BufferUsed;                // 0 to 63 between calls
};
static_assert(OFFSET_OF(SHA256_CONTEXT, Status) == 0);
static_assert(OFFSET_OF(SHA256_CONTEXT, MessageLength) == 8);
static_assert(OFFSET_OF(SHA256_CONTEXT, State) == 16);
static_assert(OFFSET_OF(SHA256_CONTEXT, Buffer) == 48);
static_assert(OFFSET_OF(SHA256_CONTEXT, BufferUsed) == 112);
static_assert(sizeof(SHA256_CONTEXT) == 120);

extern "C" {

// Clears the whole record and loads the initial hash value. Always EFI_SUCCESS.
[[nodiscard]] EFI_STATUS Sha256Init(SHA256_CONTEXT *Context);

// Takes in DataLength bytes at Data (not read when DataLength is 0). Returns
// the context's Status when that is an error (a finalised context returns
// EFI_ALREADY_STARTED and changes nothing), else EFI_SUCCESS.
[[nodiscard]] EFI_STATUS Sha256Update(SHA256_CONTEXT *Context, const VOID *Data, UINT32 DataLength);

// Pads, finalises and stores the address of the 32-byte digest (the context's
// State) in *DigestPointer; EFI_SUCCESS, also on a context already finalised.
// Another error in Status is returned with *DigestPointer not written.
[[nodiscard]] EFI_STATUS Sha256Final(SHA256_CONTEXT *Context, UINT8 **DigestPointer);

// Update with (Data, DataLength), then Final, with the compression chosen once
// for both (HashData's sequence). Same results as the two calls.
[[nodiscard]] EFI_STATUS Sha256UpdateFinal(SHA256_CONTEXT *Context, const VOID *Data, UINT32 DataLength,
                                           UINT8 **DigestPointer);

}  // extern "C"
