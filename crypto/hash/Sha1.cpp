// SHA-1: constants, the portable compression and the three steps.
#include "crypto/hash/Sha1.h"

#include "crypto/hash/HashBuffering.h"
#include "crypto/hash/ShaExtensions.h"

namespace {

constexpr UINT32 SHA1_INITIAL_HASH[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
constexpr UINT32 SHA1_ROUND_CONSTANTS[4] = {0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC, 0xCA62C1D6};

constexpr UINT32 Sha1Ch(UINT32 X, UINT32 Y, UINT32 Z) { return (X & Y) | (~X & Z); }
constexpr UINT32 Sha1Parity(UINT32 X, UINT32 Y, UINT32 Z) { return X ^ Y ^ Z; }
constexpr UINT32 Sha1Maj(UINT32 X, UINT32 Y, UINT32 Z) { return ((Y | Z) & X) | (Y & Z); }

inline UINT32 RotateLeft(UINT32 Value, UINT32 Count) { return (Value << Count) | (Value >> (32 - Count)); }

// The SHA-1 compression of one 64-byte block into State. Only processors
// without the SHA extensions take it, so it is written for size: one round
// per pass, the working words shifted along an array and the message schedule
// kept in a ring of 16 words (W[t] replaces W[t - 16]). Round group g, rounds
// 20g to 20g + 19, takes Ch, Parity, Maj, Parity and SHA1_ROUND_CONSTANTS[g].
VOID Sha1Compress(UINT32 (&State)[5], const UINT8 *Block) {
  UINT32 W[16];
  UINT32 V[5];
  for (UINT32 T = 0; T < 16; T++) {
    W[T] = hash::LoadBigEndian32(Block + 4 * T);
  }
  for (UINT32 Index = 0; Index < 5; Index++) {
    V[Index] = State[Index];
  }
  for (UINT32 T = 0; T < 80; T++) {
    UINT32 &Word = W[T % 16];
    if (T >= 16) {
      Word = RotateLeft(W[(T - 3) % 16] ^ W[(T - 8) % 16] ^ W[(T - 14) % 16] ^ Word, 1);
    }
    const UINT32 Group = T / 20;
    const UINT32 Mixed = Group == 0   ? Sha1Ch(V[1], V[2], V[3])
                         : Group == 2 ? Sha1Maj(V[1], V[2], V[3])
                                      : Sha1Parity(V[1], V[2], V[3]);
    const UINT32 Next = RotateLeft(V[0], 5) + Mixed + V[4] + SHA1_ROUND_CONSTANTS[Group] + Word;
    V[4] = V[3];
    V[3] = V[2];
    V[2] = RotateLeft(V[1], 30);
    V[1] = V[0];
    V[0] = Next;
  }
  for (UINT32 Index = 0; Index < 5; Index++) {
    State[Index] += V[Index];
  }
}

struct SHA1_TRAITS {
  using CONTEXT = SHA1_CONTEXT;
  static constexpr UINT32 LENGTH_FIELD_SIZE = 8;
  static hash::BLOCKS_ROUTINE<CONTEXT> ChooseBlocks() {
    return HashUseShaExtensions() ? Sha1BlocksShaExtensions : hash::CompressBlocks<CONTEXT, Sha1Compress>;
  }
};

constexpr hash::HASH_SHAPE SHA1_SHAPE = hash::ShapeOf<SHA1_TRAITS>();

}  // namespace

extern "C" {

EFI_STATUS Sha1Init(SHA1_CONTEXT *Context) { return hash::BufferedInit(SHA1_SHAPE, Context, SHA1_INITIAL_HASH); }

EFI_STATUS Sha1Update(SHA1_CONTEXT *Context, const VOID *Data, UINT32 DataLength) {
  return hash::BufferedUpdate(SHA1_SHAPE, Context, Data, DataLength);
}

EFI_STATUS Sha1Final(SHA1_CONTEXT *Context, UINT8 **DigestPointer) {
  return hash::BufferedFinal(SHA1_SHAPE, Context, DigestPointer);
}

EFI_STATUS Sha1UpdateFinal(SHA1_CONTEXT *Context, const VOID *Data, UINT32 DataLength, UINT8 **DigestPointer) {
  return hash::BufferedUpdateFinal(SHA1_SHAPE, Context, Data, DataLength, DigestPointer);
}

#if defined(CAPSULE_HOST_BUILD)
VOID (*Sha1ChosenBlocks(VOID))(SHA1_CONTEXT *Context, const UINT8 *Data, UINTN Count) {
  return SHA1_TRAITS::ChooseBlocks();
}
#endif

}  // extern "C"
