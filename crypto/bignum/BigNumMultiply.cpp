#include "crypto/bignum/BigNumMultiply.h"

#include <emmintrin.h>

#include "crypto/bignum/BigNumRow.h"
#include "crypto/bignum/BigNumRowStep.h"
#include "crypto/bignum/BigNumWords.h"
#include "support/Memory.h"

namespace {

// Operands of at most this many words are squared through column sums; the
// system squares nothing longer (Karatsuba splits longer operands).
constexpr UINT32 COLUMN_SQUARE_WORDS = 32;

// Writes A^2 into R[0..2N-1] (1 <= N <= COLUMN_SQUARE_WORDS) from the terms of
// the squaring's rows: each cross product A[I] * A[J] (J > I) is formed once,
// the sum is doubled and the diagonal restored. The rows are taken two at a
// time and their products are not carried word by word: the low and high
// halves of each product go into 64-bit sums per word (at most 64 terms below
// 2^32 each, so no sum overflows), and one pass at the end carries the sums
// into R.
VOID SquareColumns(const UINT32 *A, UINT32 N, UINT32 *R) {
  // Low[C + 1] sums the low halves of the products at word C, High[C + 1]
  // their high halves, which belong to word C + 1. The offset of one puts the
  // pairs of words the loop adds into (an odd word and the next) on 16 bytes.
  alignas(16) UINT64 Low[2 * COLUMN_SQUARE_WORDS + 2];
  alignas(16) UINT64 High[2 * COLUMN_SQUARE_WORDS + 2];
  // Pair[J] = A[J] and A[J + 1] in dwords 0 and 2, zero above A's words.
  __m128i Pair[COLUMN_SQUARE_WORDS + 1];
  const __m128i Zero = _mm_setzero_si128();
  __m128i *LowSums = reinterpret_cast<__m128i *>(Low);
  __m128i *HighSums = reinterpret_cast<__m128i *>(High);
  for (UINT32 V = 0; V <= N; V++) {
    LowSums[V] = Zero;
    HighSums[V] = Zero;
  }
  for (UINT32 J = 0; J <= N; J++) {
    const UINT32 This = J < N ? A[J] : 0;
    const UINT32 Next = J + 1 < N ? A[J + 1] : 0;
    Pair[J] = _mm_set_epi32(0, static_cast<int>(Next), 0, static_cast<int>(This));
  }
  const __m128i LowWords = bignum_row::LowWordMask();
  // Rows I and I + 1 together: the pair of words C, C + 1 (C = 2I + 1 + 2K)
  // takes A[I] times A[C - I] and A[C - I + 1], and A[I + 1] times A[C - I - 1]
  // and A[C - I]. Row I + 1 has no product at words 2I + 1 and 2I + 2 (those
  // would be A[I + 1] * A[I] again and its diagonal), so the first pair is
  // row I's alone. Words beyond A's are zero in Pair.
  for (UINT32 I = 0; I + 1 < N; I += 2) {
    const __m128i First = bignum_row::Broadcast(A[I]);
    const __m128i Second = bignum_row::Broadcast(A[I + 1]);
    __m128i *L = LowSums + I + 1;
    __m128i *H = HighSums + I + 1;
    const __m128i *FirstWords = Pair + I + 1;
    const __m128i *SecondWords = Pair + I;
    const __m128i Alone = _mm_mul_epu32(First, FirstWords[0]);
    L[0] = _mm_add_epi64(L[0], _mm_and_si128(Alone, LowWords));
    H[0] = _mm_add_epi64(H[0], _mm_srli_epi64(Alone, 32));
    for (UINT32 K = 1; 2 * K <= N - I - 1; K++) {
      const __m128i P1 = _mm_mul_epu32(First, FirstWords[2 * K]);
      const __m128i P2 = _mm_mul_epu32(Second, SecondWords[2 * K]);
      L[K] = _mm_add_epi64(L[K], _mm_add_epi64(_mm_and_si128(P1, LowWords), _mm_and_si128(P2, LowWords)));
      H[K] = _mm_add_epi64(H[K], _mm_add_epi64(_mm_srli_epi64(P1, 32), _mm_srli_epi64(P2, 32)));
    }
  }
  // Word C of A^2 is twice word C of the sum of the cross products (its low
  // halves and the high halves of word C - 1) plus, at words 2I and 2I + 1,
  // A[I]^2: the doubled half diagonal 2 A[I] floor(A[I] / 2) and the odd
  // remainder A[I] (A[I] mod 2) together. Each word's total is below 2^42;
  // one carry pass then brings them into R, and A^2 fits in 2N words.
  for (UINT32 I = 0; I < N; I++) {
    const __m128i Cross =
        _mm_add_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i *>(Low + 2 * I + 1)), HighSums[I]);
    const __m128i Word = _mm_cvtsi32_si128(static_cast<int>(A[I]));
    const __m128i Square = _mm_unpacklo_epi32(_mm_mul_epu32(Word, Word), Zero);  // low and high words, one per lane
    HighSums[I] = _mm_add_epi64(_mm_slli_epi64(Cross, 1), Square);
  }
  UINT32 Carry = 0;
  for (UINT32 C = 0; C < 2 * N; C++) {
    const UINT64 Total = High[C] + Carry;
    R[C] = static_cast<UINT32>(Total);
    Carry = static_cast<UINT32>(Total >> 32);
  }
}

}  // namespace

extern "C" {

// The row step called, not inlined: nothing on a measured path multiplies by
// a single word, so one copy of the row step serves it and BigNumMulAddRow.
VOID BigNumMulAddWord(const UINT32 *A, UINT32 AWords, UINT32 W, UINT32 *R, UINT32 RWords) {
  BigNumMulAddRow(A[0], A, AWords, W, R, RWords - AWords);
}

VOID BigNumMulAdd(const UINT32 *A, UINT32 AWords, const UINT32 *B, UINT32 BWords, UINT32 *R, UINT32 RWords) {
  const UINT32 ASig = BigNumSignificantWords(A, AWords);
  if (ASig == 0) {
    return;
  }
  const UINT32 BSig = BigNumSignificantWords(B, BWords);
  if (BSig == 0) {
    return;
  }
  // Row I spans R[I] to R[I + BSig - 1]; RWords >= ASig + BSig - 1 keeps its
  // carry room RWords - BSig - I from going negative.
  if (bignum_row::RowArrangeFits(BSig)) {
    __m128i Arranged[bignum_row::ARRANGED_VECTORS];
    const bignum_row::ARRANGED_ROW Plan = bignum_row::ArrangeRow(B, BSig, Arranged);
    for (UINT32 I = 0; I < ASig; I++) {
      bignum_row::ArrangedRowStep(Plan, A[I], R + I, RWords - BSig - I);
    }
  } else {
    for (UINT32 I = 0; I < ASig; I++) {
      BigNumMulAddRow(B[0], B, BSig, A[I], R + I, RWords - BSig - I);
    }
  }
}

VOID BigNumSquare(const UINT32 *A, UINT32 AWords, UINT32 *R, UINT32 RWords) {
  ZeroWords(R, RWords);
  const UINT32 N = BigNumSignificantWords(A, AWords);
  if (N == 0) {
    return;
  }
  if (N <= COLUMN_SQUARE_WORDS) {
    SquareColumns(A, N, R);
    return;
  }
  // Row I adds A[I] * floor(A[I] / 2) at word 2I and A[I] * A[J] at word I + J
  // for every J > I. The sum is below A^2 / 2, so it fits in 2N words. Only
  // callers outside the exponentiation square operands this long (Karatsuba
  // splits them first), so the rows call the row step rather than inline it.
  for (UINT32 I = 0; I < N; I++) {
    BigNumMulAddRow(A[I] >> 1, A + I, N - I, A[I], R + 2 * I, N - I);
  }
  // Double the sum and add back A[I] mod 2 times A[I] at word 2I, since
  // A[I]^2 = 2 * A[I] * floor(A[I] / 2) + A[I] * (A[I] mod 2). The doubling is
  // one add-with-carry chain over the 2N words; 2 * sum < A^2 < 2^(64N), so no
  // carry leaves R[2N - 1].
  UINT32 *Words = R;
  UINT32 Left = N;
  UINT32 Word;
  __asm__ volatile(
      "clc\n"
      "1:\n\t"
      "movl (%[r]), %[w]\n\t"
      "adcl %[w], %[w]\n\t"
      "movl %[w], (%[r])\n\t"
      "movl 4(%[r]), %[w]\n\t"
      "adcl %[w], %[w]\n\t"
      "movl %[w], 4(%[r])\n\t"
      "leal 8(%[r]), %[r]\n\t"  // lea and dec keep the carry flag
      "decl %[n]\n\t"
      "jnz 1b\n\t"
      : [r] "+r"(Words), [n] "+r"(Left), [w] "=&r"(Word)
      :
      : "memory", "cc");
  // The odd terms go in as a second chain, its carry kept in a register as 0
  // or -1 between words. The total is A^2 < 2^(64N), so again no carry leaves
  // R[2N - 1].
  const UINT32 *AEnd = A + N;
  UINT32 *REnd = R + 2 * N;
  INT32 Index = -static_cast<INT32>(N);
  UINT32 Carry = 0;
  UINT32 Odd;
  __asm__ volatile(
      "1:\n\t"
      "btl $0, (%[a],%[i],4)\n\t"
      "sbbl %[o], %[o]\n\t"  // -1 when A[I] is odd, else 0
      "andl (%[a],%[i],4), %[o]\n\t"
      "negl %[c]\n\t"  // the carry flag set when the carry is -1
      "adcl %[o], (%[r],%[i],8)\n\t"
      "adcl $0, 4(%[r],%[i],8)\n\t"
      "sbbl %[c], %[c]\n\t"
      "incl %[i]\n\t"
      "jnz 1b\n\t"
      : [i] "+r"(Index), [c] "+r"(Carry), [o] "=&r"(Odd)
      : [a] "r"(AEnd), [r] "r"(REnd)
      : "memory", "cc");
}

}  // extern "C"
