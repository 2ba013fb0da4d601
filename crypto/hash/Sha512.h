// SHA-512 (FIPS 180-4) in three steps on a caller-owned context record.
#pragma once

#include "crypto/hash/HashData.h"

constexpr UINT32 SHA512_BLOCK_SIZE = 128;

// One SHA-512 computation, with the same Status rules as SHA1_CONTEXT. State
// holds H0..H7 as native 64-bit values while hashing and the 64-byte big-endian
// digest after finalisation. The message length is counted in 64 bits.
struct SHA512_CONTEXT {
  EFI_STATUS Status;
  UINT64 MessageLength;  // bytes taken in, modulo 2^64
  UINT64 State[8];
  UINT8 Buffer[SHA512_BLOCK_SIZE];  // the current incomplete block
  UINT32 BufferUsed;                // 0 to 127 between calls
};
static_assert(OFFSET_OF(SHA512_CONTEXT, Status) == 0);
static_assert(OFFSET_OF(SHA512_CONTEXT, MessageLength) == 8);
static_assert(OFFSET_OF(SHA512_CONTEXT, State) == 16);
static_assert(OFFSET_OF(SHA512_CONTEXT, Buffer) == 80);
static_assert(OFFSET_OF(SHA512_CONTEXT, BufferUsed) == 208);
static_assert(sizeof(SHA512_CONTEXT) == 216);

extern "C" {

// Clears the whole record and loads the initial hash value. Always EFI_SUCCESS.
[[nodiscard]] EFI_STATUS Sha512Init(SHA512_CONTEXT *Context);

// Takes in DataLength bytes at Data (not read when DataLength is 0). Returns
// the context's Status when that is an error (a finalised context returns
// EFI_ALREADY_STARTED and changes nothing), else EFI_SUCCESS.
[[nodiscard]] EFI_STATUS Sha512Update(SHA512_CONTEXT *Context, const VOID *Data, UINT32 DataLength);

// Pads, finalises and stores the address of the 64-byte digest (the context's
// State) in *DigestPointer; EFI_SUCCESS, also on a context already finalised.
// Another error in Status is returned with *DigestPointer not written.
[[nodiscard]] EFI_STATUS Sha512Final(SHA512_CONTEXT *Context, UINT8 **DigestPointer);

// Update with (Data, DataLength), then Final, with the compression chosen once
// for both (HashData's sequence). Same results as the two calls.
[[nodiscard]] EFI_STATUS Sha512UpdateFinal(SHA512_CONTEXT *Context, const VOID *Data, UINT32 DataLength,
                                           UINT8 **DigestPointer);

}  // extern "C"
