// The row step runs as two carry chains at once, one over each half of the
// row, in the two 64-bit lanes of SSE2 registers: pmuludq forms the
// 32 x 32 -> 64-bit products, paddq adds the destination words and the lane's
// carry, and the lane's upper half is its next carry. Each pass of the loop
// takes two consecutive words of each half, loaded and stored as 8-byte pairs.
// Two independent chains hide the latency of the add-and-shift that links one
// word to the next; the lower half's final carry is added in at the start of
// the upper half at the end. The 0 to 3 words beyond the last full pass, and
// rows too short for the loop, run as one scalar chain.
#include "crypto/bignum/BigNumRow.h"

#include <emmintrin.h>

namespace {

// Passes of the loop (four words each) below which a row runs as one scalar
// chain: the setup of the two chains costs more than it saves.
constexpr UINT32 kMinimumPasses = 2;

// Adds Carry into D[From] and ripples it upward while each word overflows to
// zero, touching no word at or beyond D[Limit].
inline VOID AddCarry(UINT32 *D, UINT32 From, UINT32 Limit, UINT32 Carry) {
  if (Carry == 0 || From >= Limit) {
    return;
  }
  const UINT32 Word = D[From] + Carry;
  D[From] = Word;
  if (Word >= Carry) {
    return;
  }
  for (UINT32 I = From + 1; I < Limit; I++) {
    if (++D[I] != 0) {
      return;
    }
  }
}

// One word step: D = low word of D + V * M + Carry; returns the high word.
// D + V * M + Carry <= (2^32 - 1) + (2^32 - 1)^2 + (2^32 - 1) = 2^64 - 1.
inline UINT32 WordStep(UINT32 V, UINT32 M, UINT32 *D, UINT32 Carry) {
  const UINT64 T = static_cast<UINT64>(V) * M + *D + Carry;
  *D = static_cast<UINT32>(T);
  return static_cast<UINT32>(T >> 32);
}

// The scalar chain over words From to To - 1 of the row; returns its carry.
inline UINT32 ScalarChain(const UINT32 *Row, UINT32 From, UINT32 To, UINT32 M, UINT32 *D, UINT32 Carry) {
  for (UINT32 I = From; I < To; I++) {
    Carry = WordStep(Row[I], M, D + I, Carry);
  }
  return Carry;
}

}  // namespace

extern "C" {

VOID BigNumMulAddRow(UINT32 First, const UINT32 *Row, UINT32 Count, UINT32 Multiplier, UINT32 *D, UINT32 CarryRoom) {
  const UINT32 Limit = Count + CarryRoom;
  const UINT32 Passes = Count / 4;
  if (Passes < kMinimumPasses) {
    const UINT32 Carry = WordStep(First, Multiplier, D, 0);
    AddCarry(D, Count, Limit, ScalarChain(Row, 1, Count, Multiplier, D, Carry));
    return;
  }
  // The lower chain takes words 0 to Half - 1, the upper one Half to
  // 2 Half - 1; the loop runs an index from -8 Passes up to 0 in bytes, from
  // the end of each half. The first pass takes First in place of Row[0].
  const UINT32 Half = 2 * Passes;
  const UINT32 *RowLow = Row + Half;
  const UINT32 *RowHigh = Row + 2 * Half;
  UINT32 *DLow = D + Half;
  UINT32 *DHigh = D + 2 * Half;
  INT32 Index = -8 * static_cast<INT32>(Passes);
  // The first pass's row words, with First in place of Row[0]: lanes First,
  // Row[1], Row[Half], Row[Half + 1].
  __m128i First4 = _mm_unpacklo_epi64(
      _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(First)), _mm_cvtsi32_si128(static_cast<int>(Row[1]))),
      _mm_loadl_epi64(reinterpret_cast<const __m128i *>(RowLow)));
  UINT32 CarryLow;
  UINT32 CarryHigh;
  // The loop keeps every vector value in registers and takes five general
  // registers, which leaves room for a frame pointer. Per lane, each word:
  // V * M + D + carry <= 2^64 - 1, as in WordStep.
  __asm__(
      "movd %[m], %%xmm6\n\t"
      "pshufd $0x00, %%xmm6, %%xmm6\n\t"  // the multiplier in every lane
      "pcmpeqd %%xmm7, %%xmm7\n\t"
      "psrlq $32, %%xmm7\n\t"    // the low word of each lane
      "pxor %%xmm5, %%xmm5\n\t"  // the two carries
      "jmp 2f\n"
      "1:\n\t"
      "movq (%[rl],%[i]), %[v]\n\t"
      "movhps (%[rh],%[i]), %[v]\n\t"
      "2:\n\t"
      "movq (%[dl],%[i]), %%xmm2\n\t"
      "movhps (%[dh],%[i]), %%xmm2\n\t"
      "pshufd $0xF5, %[v], %%xmm1\n\t"  // the odd words into the lanes' low halves
      "pmuludq %%xmm6, %[v]\n\t"
      "pmuludq %%xmm6, %%xmm1\n\t"
      "movdqa %%xmm2, %%xmm3\n\t"
      "pand %%xmm7, %%xmm2\n\t"
      "psrlq $32, %%xmm3\n\t"
      "paddq %%xmm2, %[v]\n\t"
      "paddq %%xmm3, %%xmm1\n\t"
      "paddq %%xmm5, %[v]\n\t"  // the even words' sums
      "movdqa %[v], %%xmm5\n\t"
      "psrlq $32, %%xmm5\n\t"
      "paddq %%xmm5, %%xmm1\n\t"  // the odd words' sums
      "movdqa %%xmm1, %%xmm5\n\t"
      "psrlq $32, %%xmm5\n\t"
      "shufps $0x88, %%xmm1, %[v]\n\t"  // low words: even, even, odd, odd
      "pshufd $0xD8, %[v], %[v]\n\t"    // back in word order per half
      "movq %[v], (%[dl],%[i])\n\t"
      "movhps %[v], (%[dh],%[i])\n\t"
      "add $8, %[i]\n\t"
      "jnz 1b\n\t"
      "movd %%xmm5, %[cl]\n\t"
      "psrldq $8, %%xmm5\n\t"
      "movd %%xmm5, %[ch]\n\t"
      : [i] "+r"(Index), [v] "+x"(First4), [cl] "=m"(CarryLow), [ch] "=m"(CarryHigh)
      : [m] "m"(Multiplier), [rl] "r"(RowLow), [rh] "r"(RowHigh), [dl] "r"(DLow), [dh] "r"(DHigh)
      : "memory", "cc", "xmm1", "xmm2", "xmm3", "xmm5", "xmm6", "xmm7");
  CarryHigh = ScalarChain(Row, 2 * Half, Count, Multiplier, D, CarryHigh);
  AddCarry(D, Count, Limit, CarryHigh);
  AddCarry(D, Half, Limit, CarryLow);
}

}  // extern "C"
