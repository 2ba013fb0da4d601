// The row step runs as two carry chains at once, one over each half of the
// row, in the two 64-bit lanes of SSE2 registers: pmuludq forms the
// 32 x 32 -> 64-bit products, paddq adds the destination words and the lane's
// carry, and the lane's upper half is its next carry. Each pass of the loop
// takes two consecutive words of each half, loaded and stored as 8-byte pairs.
// Two independent chains hide the latency of the add-and-shift that links one
// word to the next. The upper chain goes on over the 0 to 3 words beyond the
// last full pass in one lane; the lower half's final carry is then added in at
// the start of the upper half. Rows too short for the loop run as one chain in
// one lane. The carries stay in vector registers throughout. A row that
// repeats through one product or reduction is laid out once in the lanes the
// loop takes (ArrangeRow), and the reduction runs its rows two at a time over
// the same destination words (ArrangedRowPairStep).
#pragma once

#include <emmintrin.h>

#include "crypto/bignum/BigNum.h"

namespace bignum_row {

// Passes of the loop (four words each) below which a row runs as one chain:
// the setup of the two chains costs more than it saves.
constexpr UINT32 MINIMUM_PASSES = 2;

// Word in every dword of a vector: a multiplier where pmuludq takes it.
__attribute__((always_inline)) inline __m128i Broadcast(UINT32 Word) { return _mm_set1_epi32(static_cast<int>(Word)); }

// The low dword of every 64-bit lane set, the high one clear: picks a lane's
// word out of a sum.
__attribute__((always_inline)) inline __m128i LowWordMask() { return _mm_srli_epi64(_mm_set1_epi32(-1), 32); }

// Adds Carry into D[From] and ripples it upward while each word overflows to
// zero, touching no word at or beyond D[Limit].
__attribute__((always_inline)) inline VOID AddCarry(UINT32 *D, UINT32 From, UINT32 Limit, UINT32 Carry) {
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

// One chain over words From to To - 1 of the row, the carry in the low lane of
// Carry (the other lanes are ignored); returns the carry the same way. Each
// word: Row[I] * M + D[I] + carry <= (2^32 - 1)^2 + 2 (2^32 - 1) = 2^64 - 1, so
// the 64-bit lane never overflows and its upper half is the next carry.
__attribute__((always_inline)) inline __m128i SingleChain(const UINT32 *Row, UINT32 From, UINT32 To, __m128i M,
                                                          UINT32 *D, __m128i Carry) {
  for (UINT32 I = From; I < To; I++) {
    const __m128i Product = _mm_mul_epu32(_mm_cvtsi32_si128(static_cast<int>(Row[I])), M);
    const __m128i T = _mm_add_epi64(_mm_add_epi64(Product, _mm_cvtsi32_si128(static_cast<int>(D[I]))), Carry);
    D[I] = static_cast<UINT32>(_mm_cvtsi128_si32(T));
    Carry = _mm_srli_epi64(T, 32);
  }
  return Carry;
}

// The part of a pass after the products: the even words' products in v and
// the odd words' in xmm1, lanes lower and upper half. Loads the destination
// words at byte offset Offset from the index and splits them into even and
// odd lanes, adds them and the carries in, and stores the sums' low words back
// in word order with two unpacks; the lanes' carries are left in c.
// clang-format off
#define BIG_NUM_ROW_SUMS(Offset)                                          \
  "movq " Offset "(%[dl],%[i]), %%xmm2\n\t"                               \
  "movhps " Offset "(%[dh],%[i]), %%xmm2\n\t"                             \
  "movdqa %%xmm2, %%xmm3\n\t"                                             \
  "pand %[lw], %%xmm2\n\t"                                                \
  "psrlq $32, %%xmm3\n\t"                                                 \
  "paddq %%xmm2, %[v]\n\t"                                                \
  "paddq %%xmm3, %%xmm1\n\t"                                              \
  "paddq %[c], %[v]\n\t" /* the even words' sums */                       \
  "movdqa %[v], %[c]\n\t"                                                 \
  "psrlq $32, %[c]\n\t"                                                   \
  "paddq %[c], %%xmm1\n\t" /* the odd words' sums */                      \
  "movdqa %%xmm1, %[c]\n\t"                                               \
  "psrlq $32, %[c]\n\t"                                                   \
  "movdqa %[v], %%xmm2\n\t"                                               \
  "punpckldq %%xmm1, %[v]\n\t"  /* lower half's even and odd low words */ \
  "punpckhdq %%xmm1, %%xmm2\n\t" /* the upper half's */                   \
  "movq %[v], " Offset "(%[dl],%[i])\n\t"                                 \
  "movq %%xmm2, " Offset "(%[dh],%[i])\n\t"
// clang-format on

// One pass of the loop, its words at byte offset Offset from the index: the
// row words are in the operand v (lanes: lower half's two words, upper half's
// two words).
#define BIG_NUM_ROW_PASS(Offset)                                                  \
  "pshufd $0xF5, %[v], %%xmm1\n\t" /* the odd words into the lanes' low halves */ \
  "pmuludq %[m], %[v]\n\t"                                                        \
  "pmuludq %[m], %%xmm1\n\t" BIG_NUM_ROW_SUMS(Offset)

// The loop of the row step over 4 Passes words, Passes at least 1: the lower
// chain over words 0 to 2 Passes - 1, the upper over 2 Passes to 4 Passes - 1.
// Index is -8 Passes; the row halves end at RowLow and RowHigh, the
// destination halves at DLow and DHigh. First4 holds the first pass's row
// words (lanes: word 0, word 1, word 2 Passes, word 2 Passes + 1) and
// Multipliers the multiplier in every lane. Returns the lower chain's carry in
// the low lane and the upper's in the high lane.
__attribute__((always_inline)) inline __m128i RowLoop(INT32 Index, __m128i First4, __m128i Multipliers,
                                                      __m128i LowWords, const UINT32 *RowLow, const UINT32 *RowHigh,
                                                      UINT32 *DLow, UINT32 *DHigh) {
  __m128i Carries;
  // Per lane, each word: V * M + D + carry <= 2^64 - 1, as in SingleChain.
  // The loop takes two passes at a time, with the index at the first one's
  // words. For an odd number of passes it starts at the second pass of its
  // body, the index one pass lower.
  __asm__(
      "pxor %[c], %[c]\n\t"
      "test $8, %[i]\n\t"  // bit 3 of -8 Passes: the number of passes is odd
      "jz 2f\n\t"
      "sub $8, %[i]\n\t"
      "jmp 3f\n"
      "1:\n\t"
      "movq (%[rl],%[i]), %[v]\n\t"
      "movhps (%[rh],%[i]), %[v]\n"
      "2:\n\t" BIG_NUM_ROW_PASS("")
      "movq 8(%[rl],%[i]), %[v]\n\t"
      "movhps 8(%[rh],%[i]), %[v]\n"
      "3:\n\t" BIG_NUM_ROW_PASS("8")
      "add $16, %[i]\n\t"
      "jnz 1b\n\t"
      : [i] "+r"(Index), [v] "+x"(First4), [c] "=&x"(Carries)
      : [m] "x"(Multipliers), [lw] "x"(LowWords), [rl] "r"(RowLow), [rh] "r"(RowHigh), [dl] "r"(DLow),
        [dh] "r"(DHigh)
      : "memory", "cc", "xmm1", "xmm2", "xmm3");
  return Carries;
}

// Adds the lower chain's carry, in the low lane of Carries, at D[Half] and
// ripples it up to D[Count - 1]; returns Carry plus whatever ripples out. That
// never overflows: the row's sum is below
// 2^(32 Count) + (2^(32 Count) - 1)(2^32 - 1) < 2^(32 (Count + 1)), so its
// carry word is at most 2^32 - 1.
__attribute__((always_inline)) inline UINT32 AddLowCarry(UINT32 *D, UINT32 Half, UINT32 Count, __m128i Carries,
                                                         UINT32 Carry) {
  const UINT32 CarryLow = static_cast<UINT32>(_mm_cvtsi128_si32(Carries));
  const UINT32 Word = D[Half] + CarryLow;
  D[Half] = Word;
  if (__builtin_expect(Word < CarryLow, 0)) {
    UINT32 I = Half + 1;
    while (I < Count && ++D[I] == 0) {
      I++;
    }
    if (I == Count) {
      Carry++;
    }
  }
  return Carry;
}

// The row step of BigNumMulAddRow, with the same contract, inlined into the
// products, the squaring and the Montgomery reduction so that each of their
// rows saves a call.
__attribute__((always_inline)) inline VOID RowStep(UINT32 First, const UINT32 *Row, UINT32 Count, UINT32 Multiplier,
                                                   UINT32 *D, UINT32 CarryRoom) {
  const __m128i M = _mm_cvtsi32_si128(static_cast<int>(Multiplier));
  const UINT32 Passes = Count / 4;
  UINT32 Carry;
  if (Passes < MINIMUM_PASSES) {
    // First * M + D[0] <= (2^32 - 1)^2 + (2^32 - 1) < 2^64.
    const __m128i T = _mm_add_epi64(_mm_mul_epu32(_mm_cvtsi32_si128(static_cast<int>(First)), M),
                                    _mm_cvtsi32_si128(static_cast<int>(D[0])));
    D[0] = static_cast<UINT32>(_mm_cvtsi128_si32(T));
    Carry = static_cast<UINT32>(_mm_cvtsi128_si32(SingleChain(Row, 1, Count, M, D, _mm_srli_epi64(T, 32))));
  } else {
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
    const __m128i Carries = RowLoop(Index, First4, Broadcast(Multiplier), LowWordMask(), RowLow, RowHigh, DLow, DHigh);
    // The upper chain goes on over the 0 to 3 words beyond the last pass.
    Carry = static_cast<UINT32>(_mm_cvtsi128_si32(SingleChain(Row, 2 * Half, Count, M, D, _mm_srli_si128(Carries, 8))));
    Carry = AddLowCarry(D, Half, Count, Carries, Carry);
  }
  AddCarry(D, Count, Count + CarryRoom, Carry);
}

// Rows of at most this many words can be arranged for the loop below.
constexpr UINT32 ARRANGED_MAX_WORDS = 64;

// A row whose words are laid out in the order and lanes the loop takes
// them: per pass, the even words of both halves in dwords 0 and 2 of one
// vector and the odd words in a second, the other dwords zero, so that each
// is a memory operand of pmuludq and no shuffle of the row is left in the loop.
// A vector before the first pass holds the words one below the first pass's
// odd words: none in the low half, Row[Half - 1] in the high half. The pair
// step takes its second row's even products from there on (the odd vector of
// the pass before).
struct ARRANGED_ROW {
  const __m128i *End;  // just past the last pass's two vectors
  INT32 Index;         // the loop's starting index, -8 Passes
  UINT32 Half;         // 2 Passes
  UINT32 Count;        // 4 Passes
  UINT32 Last;         // Row[Count - 1]
};

// Vectors an arrangement of rows of up to ARRANGED_MAX_WORDS words takes. A
// caller reserves this many on its stack, whatever the row's length: 528
// bytes in the frame of the product and of the Montgomery reduction.
constexpr UINT32 ARRANGED_VECTORS = ARRANGED_MAX_WORDS / 2 + 1;
static_assert(ARRANGED_VECTORS * sizeof(__m128i) == 528);

// True when rows of Count words can be arranged.
__attribute__((always_inline)) inline bool RowArrangeFits(UINT32 Count) {
  return Count % 4 == 0 && Count / 4 >= MINIMUM_PASSES && Count <= ARRANGED_MAX_WORDS;
}

// Arranges Row[0..Count-1] into Vectors, which has room for Count / 2 + 1
// vectors (16-byte aligned); RowArrangeFits (Count) must hold.
__attribute__((always_inline)) inline ARRANGED_ROW ArrangeRow(const UINT32 *Row, UINT32 Count, __m128i *Vectors) {
  ARRANGED_ROW Plan;
  Plan.Count = Count;
  Plan.Half = Count / 2;
  Plan.Index = -2 * static_cast<INT32>(Count);
  Plan.Last = Row[Count - 1];
  const UINT32 *High = Row + Plan.Half;
  const __m128i Zero = _mm_setzero_si128();
  Vectors[0] = _mm_unpacklo_epi64(Zero, _mm_cvtsi32_si128(static_cast<int>(High[-1])));
  Vectors++;
  for (UINT32 Pass = 0; Pass < Count / 4; Pass++) {
    // Lanes: low half's words 2P, 2P + 1 and high half's words 2P, 2P + 1.
    const __m128i Words = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(Row + 2 * Pass)),
                                             _mm_loadl_epi64(reinterpret_cast<const __m128i *>(High + 2 * Pass)));
    Vectors[2 * Pass] = _mm_unpacklo_epi32(_mm_shuffle_epi32(Words, 0x08), Zero);      // words 0 and 2
    Vectors[2 * Pass + 1] = _mm_unpacklo_epi32(_mm_shuffle_epi32(Words, 0x0D), Zero);  // words 1 and 3
  }
  Plan.End = Vectors + Count / 2;
  return Plan;
}

// One pass of the arranged loop: the row's even and odd products formed
// straight from the arranged vectors at byte offset Vector from four times
// the index, then the sums as in BIG_NUM_ROW_PASS.
// clang-format off
#define BIG_NUM_ARRANGED_PASS(Offset, Vector)      \
  "movdqa %[m], %[v]\n\t"                          \
  "pmuludq " Vector "(%[p],%[i],4), %[v]\n\t"      \
  "movdqa %[m], %%xmm1\n\t"                        \
  "pmuludq " Vector "+16(%[p],%[i],4), %%xmm1\n\t" \
  BIG_NUM_ROW_SUMS(Offset)
// clang-format on

// RowStep (Row[0], Row, Count, Multiplier, D, CarryRoom) for the row and count
// the plan was arranged from, with the same result.
__attribute__((always_inline)) inline VOID ArrangedRowStep(const ARRANGED_ROW &Plan, UINT32 Multiplier, UINT32 *D,
                                                           UINT32 CarryRoom) {
  const __m128i Multipliers = Broadcast(Multiplier);
  const __m128i LowWords = LowWordMask();
  INT32 Index = Plan.Index;
  __m128i Carries;
  __m128i Sums;
  // Two passes per turn, as in RowLoop; an odd number of passes enters at the
  // second, the index one pass lower.
  __asm__(
      "pxor %[c], %[c]\n\t"
      "test $8, %[i]\n\t"
      "jz 1f\n\t"
      "sub $8, %[i]\n\t"
      "jmp 2f\n"
      "1:\n\t" BIG_NUM_ARRANGED_PASS("", "")
      "2:\n\t" BIG_NUM_ARRANGED_PASS("8", "32")
      "add $16, %[i]\n\t"
      "jnz 1b\n\t"
      : [i] "+r"(Index), [c] "=&x"(Carries), [v] "=&x"(Sums)
      : [m] "x"(Multipliers), [lw] "x"(LowWords), [p] "r"(Plan.End), [dl] "r"(D + Plan.Half),
        [dh] "r"(D + Plan.Count)
      : "memory", "cc", "xmm1", "xmm2", "xmm3");
  const UINT32 Carry = AddLowCarry(D, Plan.Half, Plan.Count, Carries,
                                   static_cast<UINT32>(_mm_cvtsi128_si32(_mm_srli_si128(Carries, 8))));
  AddCarry(D, Plan.Count, Plan.Count + CarryRoom, Carry);
}

// Adds (High * 2^32 + Low) * 2^(32 From) into D, modulo 2^(32 Limit): Low at
// D[From], High and the carry at D[From + 1], the rest rippling upward. In
// 32-bit words only, which compiles to short code on IA32.
__attribute__((always_inline)) inline VOID AddWide(UINT32 *D, UINT32 From, UINT32 Limit, UINT32 Low, UINT32 High) {
  if (From >= Limit) {
    return;
  }
  const UINT32 Word = D[From] + Low;
  D[From] = Word;
  const UINT32 Carry = High + (Word < Low ? 1u : 0u);
  if (Carry < High) {
    AddCarry(D, From + 2, Limit, 1);  // High + 1 = 2^32: nothing at From + 1, one above it
  } else {
    AddCarry(D, From + 1, Limit, Carry);
  }
}

// Two row steps of the arranged row, the second one word up:
// ArrangedRowStep (Plan, Multiplier1, D, CarryRoom) and then
// ArrangedRowStep (Plan, Multiplier2, D + 1, CarryRoom - 1), with the same
// result; CarryRoom is at least 2. Each pass runs both rows over the same
// destination words: the first row's sums, still in registers, are the
// second row's destination words, so the words are loaded and stored once
// for both. The second row's words are the row one word lower (none below
// word 0 of the low half). After the loop the four chains' carries and the
// second row's last product, at word Count, are added in.
__attribute__((always_inline)) inline VOID ArrangedRowPairStep(const ARRANGED_ROW &Plan, UINT32 Multiplier1,
                                                               UINT32 Multiplier2, UINT32 *D, UINT32 CarryRoom) {
  const __m128i First = Broadcast(Multiplier1);
  const __m128i Second = Broadcast(Multiplier2);
  const __m128i LowWords = LowWordMask();
  INT32 Index = Plan.Index;
  __m128i Carries1;
  __m128i Carries2;
  // Per lane and word, as in SingleChain: V * M + D + carry <= 2^64 - 1.
  __asm__(
      "pxor %[c1], %[c1]\n\t"
      "pxor %[c2], %[c2]\n"
      "1:\n\t"
      "movdqa %[m1], %%xmm1\n\t"
      "pmuludq (%[p],%[i],4), %%xmm1\n\t"  // the first row's even products
      "movdqa %[m1], %%xmm2\n\t"
      "pmuludq 16(%[p],%[i],4), %%xmm2\n\t"  // and its odd ones
      "movq (%[dl],%[i]), %%xmm3\n\t"
      "movhps (%[dh],%[i]), %%xmm3\n\t"
      "movdqa %%xmm3, %%xmm4\n\t"
      "pand %[lw], %%xmm3\n\t"
      "psrlq $32, %%xmm4\n\t"
      "paddq %%xmm3, %%xmm1\n\t"
      "paddq %%xmm4, %%xmm2\n\t"
      "paddq %[c1], %%xmm1\n\t"  // the first row's even sums
      "movdqa %%xmm1, %[c1]\n\t"
      "psrlq $32, %[c1]\n\t"
      "paddq %[c1], %%xmm2\n\t"  // its odd sums
      "movdqa %%xmm2, %[c1]\n\t"
      "psrlq $32, %[c1]\n\t"
      "pand %[lw], %%xmm1\n\t"  // the words the second row adds into
      "pand %[lw], %%xmm2\n\t"
      "movdqa %[m2], %%xmm3\n\t"
      "pmuludq -16(%[p],%[i],4), %%xmm3\n\t"  // the second row's even products
      "movdqa %[m2], %%xmm4\n\t"
      "pmuludq (%[p],%[i],4), %%xmm4\n\t"  // and its odd ones
      "paddq %%xmm1, %%xmm3\n\t"
      "paddq %%xmm2, %%xmm4\n\t"
      "paddq %[c2], %%xmm3\n\t"  // the second row's even sums
      "movdqa %%xmm3, %[c2]\n\t"
      "psrlq $32, %[c2]\n\t"
      "paddq %[c2], %%xmm4\n\t"  // its odd sums
      "movdqa %%xmm4, %[c2]\n\t"
      "psrlq $32, %[c2]\n\t"
      "movdqa %%xmm3, %%xmm5\n\t"
      "punpckldq %%xmm4, %%xmm3\n\t"
      "punpckhdq %%xmm4, %%xmm5\n\t"
      "movq %%xmm3, (%[dl],%[i])\n\t"
      "movq %%xmm5, (%[dh],%[i])\n\t"
      "add $8, %[i]\n\t"
      "jnz 1b\n\t"
      : [i] "+r"(Index), [c1] "=&x"(Carries1), [c2] "=&x"(Carries2)
      : [m1] "m"(First), [m2] "m"(Second), [lw] "x"(LowWords), [p] "r"(Plan.End), [dl] "r"(D + Plan.Half),
        [dh] "r"(D + Plan.Count)
      : "memory", "cc", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5");
  // Both rows' lower chains end below word Half; the first row's upper chain
  // below word Count, the second's below word Count - 1 with its last
  // product, Row[Count - 1] * Multiplier2 <= (2^32 - 1)^2, still to come:
  // with the two upper carries it stays below 2^64.
  const UINT32 Limit = Plan.Count + CarryRoom;
  const UINT32 Low1 = static_cast<UINT32>(_mm_cvtsi128_si32(Carries1));
  const UINT32 LowCarries = Low1 + static_cast<UINT32>(_mm_cvtsi128_si32(Carries2));
  AddWide(D, Plan.Half, Limit, LowCarries, LowCarries < Low1 ? 1u : 0u);
  const UINT64 Top = static_cast<UINT64>(Plan.Last) * Multiplier2 +
                     static_cast<UINT32>(_mm_cvtsi128_si32(_mm_srli_si128(Carries1, 8))) +
                     static_cast<UINT32>(_mm_cvtsi128_si32(_mm_srli_si128(Carries2, 8)));
  AddWide(D, Plan.Count, Limit, static_cast<UINT32>(Top), static_cast<UINT32>(Top >> 32));
}

#undef BIG_NUM_ARRANGED_PASS
#undef BIG_NUM_ROW_PASS
#undef BIG_NUM_ROW_SUMS

}  // namespace bignum_row
