// SHA-256: constants, the portable compression and the three steps.
#include "crypto/hash/Sha256.h"

#include "crypto/hash/HashBuffering.h"
#include "crypto/hash/ShaExtensions.h"

extern "C" {

// The 64 round constants K of FIPS 180-4; the SHA-extension and SSSE3 compressions read them too.
alignas(16) extern const UINT32 Sha256RoundConstants[64] = {
    0x428A2F98, 0x71374491, 0xB5C0FBCF, 0xE9B5DBA5, 0x3956C25B, 0x59F111F1, 0x923F82A4, 0xAB1C5ED5,
    0xD807AA98, 0x12835B01, 0x243185BE, 0x550C7DC3, 0x72BE5D74, 0x80DEB1FE, 0x9BDC06A7, 0xC19BF174,
    0xE49B69C1, 0xEFBE4786, 0x0FC19DC6, 0x240CA1CC, 0x2DE92C6F, 0x4A7484AA, 0x5CB0A9DC, 0x76F988DA,
    0x983E5152, 0xA831C66D, 0xB00327C8, 0xBF597FC7, 0xC6E00BF3, 0xD5A79147, 0x06CA6351, 0x14292967,
    0x27B70A85, 0x2E1B2138, 0x4D2C6DFC, 0x53380D13, 0x650A7354, 0x766A0ABB, 0x81C2C92E, 0x92722C85,
    0xA2BFE8A1, 0xA81A664B, 0xC24B8B70, 0xC76C51A3, 0xD192E819, 0xD6990624, 0xF40E3585, 0x106AA070,
    0x19A4C116, 0x1E376C08, 0x2748774C, 0x34B0BCB5, 0x391C0CB3, 0x4ED8AA4A, 0x5B9CCA4F, 0x682E6FF3,
    0x748F82EE, 0x78A5636F, 0x84C87814, 0x8CC70208, 0x90BEFFFA, 0xA4506CEB, 0xBEF9A3F7, 0xC67178F2};

}  // extern "C"

namespace {

constexpr UINT32 SHA256_INITIAL_HASH[8] = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                           0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};

inline UINT32 RotateRight(UINT32 Value, UINT32 Count) { return (Value >> Count) | (Value << (32 - Count)); }

inline UINT32 BigSigma0(UINT32 X) { return RotateRight(X, 2) ^ RotateRight(X, 13) ^ RotateRight(X, 22); }
inline UINT32 BigSigma1(UINT32 X) { return RotateRight(X, 6) ^ RotateRight(X, 11) ^ RotateRight(X, 25); }
inline UINT32 SmallSigma0(UINT32 X) { return RotateRight(X, 7) ^ RotateRight(X, 18) ^ (X >> 3); }
inline UINT32 SmallSigma1(UINT32 X) { return RotateRight(X, 17) ^ RotateRight(X, 19) ^ (X >> 10); }
inline UINT32 Ch(UINT32 X, UINT32 Y, UINT32 Z) { return Z ^ (X & (Y ^ Z)); }
inline UINT32 Maj(UINT32 X, UINT32 Y, UINT32 Z) { return (X & Y) | (Z & (X | Y)); }

// The SHA-256 compression of one 64-byte block into State. Only processors
// with neither the SHA extensions nor SSSE3 take it, so it is written for
// size: one round per pass, the working words shifted along an array and the
// message schedule kept in a ring of 16 words (W[t] replaces W[t - 16]).
VOID Sha256Compress(UINT32 (&State)[8], const UINT8 *Block) {
  UINT32 W[16];
  UINT32 V[8];
  for (UINT32 T = 0; T < 16; T++) {
    W[T] = hash::LoadBigEndian32(Block + 4 * T);
  }
  for (UINT32 Index = 0; Index < 8; Index++) {
    V[Index] = State[Index];
  }
  for (UINT32 T = 0; T < 64; T++) {
    UINT32 &Word = W[T % 16];
    if (T >= 16) {
      Word += SmallSigma1(W[(T - 2) % 16]) + W[(T - 7) % 16] + SmallSigma0(W[(T - 15) % 16]);
    }
    const UINT32 T1 = V[7] + BigSigma1(V[4]) + Ch(V[4], V[5], V[6]) + Sha256RoundConstants[T] + Word;
    const UINT32 T2 = BigSigma0(V[0]) + Maj(V[0], V[1], V[2]);
    for (UINT32 Index = 7; Index > 0; Index--) {
      V[Index] = V[Index - 1];
    }
    V[4] += T1;
    V[0] = T1 + T2;
  }
  for (UINT32 Index = 0; Index < 8; Index++) {
    State[Index] += V[Index];
  }
}

struct SHA256_TRAITS {
  using CONTEXT = SHA256_CONTEXT;
  static constexpr UINT32 LENGTH_FIELD_SIZE = 8;
  static hash::BLOCKS_ROUTINE<CONTEXT> ChooseBlocks() {
#if defined(HASH_PORTABLE_ONLY)
    // Built into code that may not use SSE (the board's own): the portable
    // compression alone, and no reference to the others.
    return hash::CompressBlocks<CONTEXT, Sha256Compress>;
#else
#if defined(CAPSULE_HOST_BUILD)
    if (Sha256BlocksInstead != nullptr) {
      return Sha256BlocksInstead;
    }
#endif
    if (HashUseShaExtensions()) {
      return Sha256BlocksShaExtensions;
    }
    return HashUseSsse3() ? Sha256BlocksSsse3 : hash::CompressBlocks<CONTEXT, Sha256Compress>;
#endif
  }
};

constexpr hash::HASH_SHAPE SHA256_SHAPE = hash::ShapeOf<SHA256_TRAITS>();

}  // namespace

extern "C" {

EFI_STATUS Sha256Init(SHA256_CONTEXT *Context) {
  return hash::BufferedInit(SHA256_SHAPE, Context, SHA256_INITIAL_HASH);
}

EFI_STATUS Sha256Update(SHA256_CONTEXT *Context, const VOID *Data, UINT32 DataLength) {
  return hash::BufferedUpdate(SHA256_SHAPE, Context, Data, DataLength);
}

EFI_STATUS Sha256Final(SHA256_CONTEXT *Context, UINT8 **DigestPointer) {
  return hash::BufferedFinal(SHA256_SHAPE, Context, DigestPointer);
}

EFI_STATUS Sha256UpdateFinal(SHA256_CONTEXT *Context, const VOID *Data, UINT32 DataLength, UINT8 **DigestPointer) {
  return hash::BufferedUpdateFinal(SHA256_SHAPE, Context, Data, DataLength, DigestPointer);
}

#if defined(CAPSULE_HOST_BUILD)
VOID (*Sha256ChosenBlocks(VOID))(SHA256_CONTEXT *Context, const UINT8 *Data, UINTN Count) {
  return SHA256_TRAITS::ChooseBlocks();
}
#endif

}  // extern "C"
