// SHA-1: constants, the portable compression and the three steps.
#include "crypto/hash/Sha1.h"

#include "crypto/hash/HashBuffering.h"
#include "crypto/hash/ShaExtensions.h"

namespace {

constexpr UINT32 SHA1_INITIAL_HASH[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
constexpr UINT32 SHA1_ROUND_CONSTANTS[4] = {0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC, 0xCA62C1D6};

typedef UINT32 (*SHA1_ROUND_FUNCTION)(UINT32 X, UINT32 Y, UINT32 Z);

constexpr UINT32 Sha1Ch(UINT32 X, UINT32 Y, UINT32 Z) { return (X & Y) | (~X & Z); }
constexpr UINT32 Sha1Parity(UINT32 X, UINT32 Y, UINT32 Z) { return X ^ Y ^ Z; }
constexpr UINT32 Sha1Maj(UINT32 X, UINT32 Y, UINT32 Z) { return ((Y | Z) & X) | (Y & Z); }

// Round group g (rounds 20g to 20g+19) uses SHA1_ROUND_FUNCTIONS[g] and SHA1_ROUND_CONSTANTS[g].
constexpr SHA1_ROUND_FUNCTION SHA1_ROUND_FUNCTIONS[4] = {Sha1Ch, Sha1Parity, Sha1Maj, Sha1Parity};

inline UINT32 RotateLeft(UINT32 Value, UINT32 Count) { return (Value << Count) | (Value >> (32 - Count)); }

// One round on roles that the caller rotates: E receives T; B is rotated by
// 30. Calling it with (A,B,C,D,E), then (E,A,B,C,D), ... renames the working
// words instead of moving them.
template <UINT32 GROUP>
inline VOID Sha1Round(UINT32 A, UINT32 &B, UINT32 C, UINT32 D, UINT32 &E, UINT32 W) {
  constexpr SHA1_ROUND_FUNCTION ROUND_FUNCTION = SHA1_ROUND_FUNCTIONS[GROUP];
  E += RotateLeft(A, 5) + ROUND_FUNCTION(B, C, D) + SHA1_ROUND_CONSTANTS[GROUP] + W;
  B = RotateLeft(B, 30);
}

template <UINT32 GROUP>
inline VOID Sha1Group(UINT32 &A, UINT32 &B, UINT32 &C, UINT32 &D, UINT32 &E, const UINT32 *W) {
  // Five rounds per pass bring the roles back to their names; the four passes
  // stay a loop (unrolled they took 1.8 KB more of the image and ran no faster).
#pragma GCC unroll 1
  for (UINT32 T = 20 * GROUP; T < 20 * GROUP + 20; T += 5) {
    Sha1Round<GROUP>(A, B, C, D, E, W[T]);
    Sha1Round<GROUP>(E, A, B, C, D, W[T + 1]);
    Sha1Round<GROUP>(D, E, A, B, C, W[T + 2]);
    Sha1Round<GROUP>(C, D, E, A, B, W[T + 3]);
    Sha1Round<GROUP>(B, C, D, E, A, W[T + 4]);
  }
}

// The SHA-1 compression of one 64-byte block into State.
VOID Sha1Compress(UINT32 (&State)[5], const UINT8 *Block) {
  UINT32 W[80];
  for (UINT32 T = 0; T < 16; T++) {
    W[T] = hash::LoadBigEndian32(Block + 4 * T);
  }
  for (UINT32 T = 16; T < 80; T++) {
    W[T] = RotateLeft(W[T - 3] ^ W[T - 8] ^ W[T - 14] ^ W[T - 16], 1);
  }
  UINT32 A = State[0], B = State[1], C = State[2], D = State[3], E = State[4];
  Sha1Group<0>(A, B, C, D, E, W);
  Sha1Group<1>(A, B, C, D, E, W);
  Sha1Group<2>(A, B, C, D, E, W);
  Sha1Group<3>(A, B, C, D, E, W);
  State[0] += A;
  State[1] += B;
  State[2] += C;
  State[3] += D;
  State[4] += E;
}

struct SHA1_TRAITS {
  using CONTEXT = SHA1_CONTEXT;
  static constexpr UINT32 LENGTH_FIELD_SIZE = 8;
  static hash::BLOCKS_ROUTINE<CONTEXT> ChooseBlocks() {
    return HashUseShaExtensions() ? Sha1BlocksShaExtensions : hash::CompressBlocks<CONTEXT, Sha1Compress>;
  }
  static VOID StoreDigest(CONTEXT *Context) { hash::StoreBigEndianWords(Context->State, 5); }
};

using SHA1_BUFFERING = hash::HASH_BUFFERING<SHA1_TRAITS>;

}  // namespace

extern "C" {

EFI_STATUS Sha1Init(SHA1_CONTEXT *Context) { return SHA1_BUFFERING::Init(Context, SHA1_INITIAL_HASH); }

EFI_STATUS Sha1Update(SHA1_CONTEXT *Context, const VOID *Data, UINT32 DataLength) {
  return SHA1_BUFFERING::Update(Context, Data, DataLength);
}

EFI_STATUS Sha1Final(SHA1_CONTEXT *Context, UINT8 **DigestPointer) {
  return SHA1_BUFFERING::Final(Context, DigestPointer);
}

EFI_STATUS Sha1UpdateFinal(SHA1_CONTEXT *Context, const VOID *Data, UINT32 DataLength, UINT8 **DigestPointer) {
  return SHA1_BUFFERING::UpdateFinal(Context, Data, DataLength, DigestPointer);
}

}  // extern "C"
