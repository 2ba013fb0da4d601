// SHA-512: constants, the compression and the three steps.
#include "crypto/hash/Sha512.h"

#include "crypto/hash/HashBuffering.h"
#include "support/Shift64.h"

namespace {

constexpr UINT64 SHA512_INITIAL_HASH[8] = {0x6A09E667F3BCC908, 0xBB67AE8584CAA73B, 0x3C6EF372FE94F82B,
                                           0xA54FF53A5F1D36F1, 0x510E527FADE682D1, 0x9B05688C2B3E6C1F,
                                           0x1F83D9ABFB41BD6B, 0x5BE0CD19137E2179};

alignas(16) constexpr UINT64 SHA512_ROUND_CONSTANTS[80] = {
    0x428A2F98D728AE22, 0x7137449123EF65CD, 0xB5C0FBCFEC4D3B2F, 0xE9B5DBA58189DBBC, 0x3956C25BF348B538,
    0x59F111F1B605D019, 0x923F82A4AF194F9B, 0xAB1C5ED5DA6D8118, 0xD807AA98A3030242, 0x12835B0145706FBE,
    0x243185BE4EE4B28C, 0x550C7DC3D5FFB4E2, 0x72BE5D74F27B896F, 0x80DEB1FE3B1696B1, 0x9BDC06A725C71235,
    0xC19BF174CF692694, 0xE49B69C19EF14AD2, 0xEFBE4786384F25E3, 0x0FC19DC68B8CD5B5, 0x240CA1CC77AC9C65,
    0x2DE92C6F592B0275, 0x4A7484AA6EA6E483, 0x5CB0A9DCBD41FBD4, 0x76F988DA831153B5, 0x983E5152EE66DFAB,
    0xA831C66D2DB43210, 0xB00327C898FB213F, 0xBF597FC7BEEF0EE4, 0xC6E00BF33DA88FC2, 0xD5A79147930AA725,
    0x06CA6351E003826F, 0x142929670A0E6E70, 0x27B70A8546D22FFC, 0x2E1B21385C26C926, 0x4D2C6DFC5AC42AED,
    0x53380D139D95B3DF, 0x650A73548BAF63DE, 0x766A0ABB3C77B2A8, 0x81C2C92E47EDAEE6, 0x92722C851482353B,
    0xA2BFE8A14CF10364, 0xA81A664BBC423001, 0xC24B8B70D0F89791, 0xC76C51A30654BE30, 0xD192E819D6EF5218,
    0xD69906245565A910, 0xF40E35855771202A, 0x106AA07032BBD1B8, 0x19A4C116B8D2D0C8, 0x1E376C085141AB53,
    0x2748774CDF8EEB99, 0x34B0BCB5E19B48A8, 0x391C0CB3C5C95A63, 0x4ED8AA4AE3418ACB, 0x5B9CCA4F7763E373,
    0x682E6FF3D6B2B8A3, 0x748F82EE5DEFB2FC, 0x78A5636F43172F60, 0x84C87814A1F0AB72, 0x8CC702081A6439EC,
    0x90BEFFFA23631E28, 0xA4506CEBDE82BDE9, 0xBEF9A3F7B2C67915, 0xC67178F2E372532B, 0xCA273ECEEA26619C,
    0xD186B8C721C0C207, 0xEADA7DD6CDE0EB1E, 0xF57D4F7FEE6ED178, 0x06F067AA72176FBA, 0x0A637DC5A2C898A6,
    0x113F9804BEF90DAE, 0x1B710B35131C471B, 0x28DB77F523047D84, 0x32CAAB7B40C72493, 0x3C9EBE0A15C9BEBC,
    0x431D67C49C100D4C, 0x4CC5D4BECB3E42B6, 0x597F299CFC657E2A, 0x5FCB6FAB3AD6FAEC, 0x6C44198C4A475817};

// The 64-bit words of the compression live in SSE2 registers, one word in
// the low 64-bit lane (the upper lane carries along and is never read): the
// 32-bit general registers are too few for eight working words, and their
// add-with-carry and double shifts run at a third of the speed. paddq adds
// modulo 2^64; psrlq and psllq shift. The schedule computes two words per step.
typedef UINT64 LANES __attribute__((vector_size(16)));
typedef UINT64 UNALIGNED_LANES __attribute__((vector_size(16), aligned(8)));

// ROTR(N1) ^ ROTR(N2) ^ ROTR(N3) of X, N1 < N2 < N3 < 64, from one right and
// one left shift chain.
template <UINT32 N1, UINT32 N2, UINT32 N3>
inline LANES ThreeRotations(LANES X) {
  LANES Right = X >> N1;
  LANES Left = X << (64 - N3);
  LANES Sum = Right ^ Left;
  Right >>= N2 - N1;
  Left <<= N3 - N2;
  Sum ^= Right ^ Left;
  Right >>= N3 - N2;
  Left <<= N2 - N1;
  return Sum ^ Right ^ Left;
}

template <UINT32 N>
inline LANES RotateRight(LANES X) {
  return (X >> N) | (X << (64 - N));
}

inline LANES BigSigma0(LANES X) { return ThreeRotations<28, 34, 39>(X); }
inline LANES BigSigma1(LANES X) { return ThreeRotations<14, 18, 41>(X); }
inline LANES SmallSigma0(LANES X) { return RotateRight<1>(X) ^ RotateRight<8>(X) ^ (X >> 7); }
inline LANES SmallSigma1(LANES X) { return RotateRight<19>(X) ^ RotateRight<61>(X) ^ (X >> 6); }
inline LANES Ch(LANES X, LANES Y, LANES Z) { return Z ^ (X & (Y ^ Z)); }
// Written so that X ^ Y is the next round's Y ^ Z.
inline LANES Maj(LANES X, LANES Y, LANES Z) { return Y ^ ((X ^ Y) & (Y ^ Z)); }

// A big-endian 64-bit load: each half byte-swapped, the halves exchanged.
inline UINT64 LoadBigEndian64(const UINT8 *Bytes) {
  return ShiftLeft64(hash::LoadBigEndian32(Bytes), 32) | hash::LoadBigEndian32(Bytes + 4);
}

// One round on roles that the caller rotates: D and H receive the new e and
// a. KW is K[t] + W[t].
inline VOID Sha512Round(LANES A, LANES B, LANES C, LANES &D, LANES E, LANES F, LANES G, LANES &H, UINT64 KW) {
  const LANES T1 = H + BigSigma1(E) + Ch(E, F, G) + LANES{KW, 0};
  D += T1;
  H = T1 + BigSigma0(A) + Maj(A, B, C);
}

// The SHA-512 compression of one 128-byte block into State.
VOID Sha512Compress(UINT64 (&State)[8], const UINT8 *Block) {
  alignas(16) UINT64 W[80];
  for (UINT32 T = 0; T < 16; T++) {
    W[T] = LoadBigEndian64(Block + 8 * T);
  }
  // Words T and T + 1 at once: each needs only words at least two before it.
  for (UINT32 T = 16; T < 80; T += 2) {
    *reinterpret_cast<LANES *>(W + T) = SmallSigma1(*reinterpret_cast<const LANES *>(W + T - 2)) +
                                        *reinterpret_cast<const UNALIGNED_LANES *>(W + T - 7) +
                                        SmallSigma0(*reinterpret_cast<const UNALIGNED_LANES *>(W + T - 15)) +
                                        *reinterpret_cast<const LANES *>(W + T - 16);
  }
  // The rounds add K[t] + W[t]: add the constants in now, two at a time.
  for (UINT32 T = 0; T < 80; T += 2) {
    *reinterpret_cast<LANES *>(W + T) += *reinterpret_cast<const LANES *>(SHA512_ROUND_CONSTANTS + T);
  }
  LANES A = {State[0]}, B = {State[1]}, C = {State[2]}, D = {State[3]};
  LANES E = {State[4]}, F = {State[5]}, G = {State[6]}, H = {State[7]};
  // Eight rounds per pass, so that the roles rotate back to their names; the
  // passes are not unrolled further: unrolled whole, the rounds took 20 KB of
  // the image, four times the rest of the module's hashing, for no measurable
  // gain on the processors measured.
  for (UINT32 T = 0; T < 80; T += 8) {
    Sha512Round(A, B, C, D, E, F, G, H, W[T]);
    Sha512Round(H, A, B, C, D, E, F, G, W[T + 1]);
    Sha512Round(G, H, A, B, C, D, E, F, W[T + 2]);
    Sha512Round(F, G, H, A, B, C, D, E, W[T + 3]);
    Sha512Round(E, F, G, H, A, B, C, D, W[T + 4]);
    Sha512Round(D, E, F, G, H, A, B, C, W[T + 5]);
    Sha512Round(C, D, E, F, G, H, A, B, W[T + 6]);
    Sha512Round(B, C, D, E, F, G, H, A, W[T + 7]);
  }
  const LANES Working[8] = {A, B, C, D, E, F, G, H};
  for (UINT32 Index = 0; Index < 8; Index++) {
    State[Index] = (LANES{State[Index], 0} + Working[Index])[0];
  }
}

struct SHA512_TRAITS {
  using CONTEXT = SHA512_CONTEXT;
  static constexpr UINT32 LENGTH_FIELD_SIZE = 16;
  static hash::BLOCKS_ROUTINE<CONTEXT> ChooseBlocks() { return hash::CompressBlocks<CONTEXT, Sha512Compress>; }
};

constexpr hash::HASH_SHAPE SHA512_SHAPE = hash::ShapeOf<SHA512_TRAITS>();

}  // namespace

extern "C" {

EFI_STATUS Sha512Init(SHA512_CONTEXT *Context) {
  return hash::BufferedInit(SHA512_SHAPE, Context, SHA512_INITIAL_HASH);
}

EFI_STATUS Sha512Update(SHA512_CONTEXT *Context, const VOID *Data, UINT32 DataLength) {
  return hash::BufferedUpdate(SHA512_SHAPE, Context, Data, DataLength);
}

EFI_STATUS Sha512Final(SHA512_CONTEXT *Context, UINT8 **DigestPointer) {
  return hash::BufferedFinal(SHA512_SHAPE, Context, DigestPointer);
}

EFI_STATUS Sha512UpdateFinal(SHA512_CONTEXT *Context, const VOID *Data, UINT32 DataLength, UINT8 **DigestPointer) {
  return hash::BufferedUpdateFinal(SHA512_SHAPE, Context, Data, DataLength, DigestPointer);
}

}  // extern "C"
