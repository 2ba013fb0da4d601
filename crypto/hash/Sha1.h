// SHA-1 (FIPS 180-4) in three steps on a caller-owned context record.
#pragma once

#include "crypto/hash/HashData.h"

constexpr UINT32 SHA1_BLOCK_SIZE = 64;

// One SHA-1 computation. Status is EFI_SUCCESS while the context accepts data
// and EFI_ALREADY_STARTED once finalised; State holds H0..H4 as native words
// while hashing and the 20-byte big-endian digest after finalisation.
struct SHA1_CONTEXT {
  EFI_STATUS Status;
  UINT64 MessageLength;  // bytes taken in, modulo 2^64
  UINT32 State[5];
  UINT8 Buffer[SHA1_BLOCK_SIZE];  // the current incomplete block
  UINT32 BufferUsed;              // 0 to 63 between calls
};
static_assert(OFFSET_OF(SHA1_CONTEXT, Status) == 0);
static_assert(OFFSET_OF(SHA1_CONTEXT, MessageLength) == 8);
static_assert(OFFSET_OF(SHA1_CONTEXT, State) == 16);
static_assert(OFFSET_OF(SHA1_CONTEXT, Buffer) == 36);
static_assert(OFFSET_OF(SHA1_CONTEXT, BufferUsed) == 100);
static_assert(sizeof(SHA1_CONTEXT) == 104);

extern "C" {

// Clears the whole record and loads the initial hash value. Always EFI_SUCCESS.
[[nodiscard]] EFI_STATUS Sha1Init(SHA1_CONTEXT *Context);

// Takes in DataLength bytes at Data (not read when DataLength is 0). Returns
// the context's Status when that is an error (a finalised context returns
// EFI_ALREADY_STARTED and changes nothing), else EFI_SUCCESS.
[[nodiscard]] EFI_STATUS Sha1Update(SHA1_CONTEXT *Context, const VOID *Data, UINT32 DataLength);

// Pads, finalises and stores the address of the 20-byte digest (the context's
// State) in *DigestPointer; EFI_SUCCESS, also on a context already finalised.
// Another error in Status is returned with *DigestPointer not written.
[[nodiscard]] EFI_STATUS Sha1Final(SHA1_CONTEXT *Context, UINT8 **DigestPointer);

// Update with (Data, DataLength), then Final, with the compression chosen once
// for both (HashData's sequence). Same results as the two calls.
[[nodiscard]] EFI_STATUS Sha1UpdateFinal(SHA1_CONTEXT *Context, const VOID *Data, UINT32 DataLength,
                                         UINT8 **DigestPointer);

}  // extern "C"
