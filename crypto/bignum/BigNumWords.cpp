#include "crypto/bignum/BigNumWords.h"

#include <emmintrin.h>

namespace {

// Word loads of byte strings: CompareBytes takes any addresses.
typedef UINT32 __attribute__((may_alias, aligned(1))) UNALIGNED_WORD;

// Scans go four words at a time through SSE2 compares: vectors often carry
// long runs of zero words above their values (the Euclidean algorithm's
// coefficients, products in wide areas).
inline __m128i FourWords(const UINT32 *A) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(A)); }

// True when the four words at A equal the four at B.
inline bool FourEqual(const UINT32 *A, const UINT32 *B) {
  return _mm_movemask_epi8(_mm_cmpeq_epi32(FourWords(A), FourWords(B))) == 0xFFFF;
}

// True when each of the four words at A equals the word in its lane of W.
inline bool FourEqualTo(const UINT32 *A, __m128i W) {
  return _mm_movemask_epi8(_mm_cmpeq_epi32(FourWords(A), W)) == 0xFFFF;
}

// True when the four words at A are zero.
inline bool FourZero(const UINT32 *A) { return FourEqualTo(A, _mm_setzero_si128()); }

// True when any of A[From] to A[To - 1] is non-zero.
inline bool AnyNonZero(const UINT32 *A, UINT32 From, UINT32 To) {
  UINT32 I = From;
  for (; To - I >= 4; I += 4) {
    if (!FourZero(A + I)) {
      return true;
    }
  }
  for (; I < To; I++) {
    if (A[I] != 0) {
      return true;
    }
  }
  return false;
}

// One carry chain of the processor's carry flag over Count words, Count at
// least 1: A[I] = A[I] Op B[I] with the flag, where Op is adc (add) or sbb
// (subtract). The Count mod 4 odd words go first, then four words per turn;
// the counters run down in ecx, tested by jecxz and dec, and the pointers
// move by lea: none of them touches the carry flag. Gives the flag out, 0 or 1.
#define BIG_NUM_CARRY_CHAIN(Op)                                      \
  UINT32 Counter = Count & 3;                                        \
  const UINT32 Quads = Count >> 2;                                   \
  UINT32 Flag;                                                       \
  __asm__(                                                           \
      "clc\n\t"                                                      \
      "jecxz 2f\n"                                                   \
      "1:\n\t"                                                       \
      "movl (%[b]), %[w]\n\t" Op                                     \
      " %[w], (%[a])\n\t"                                            \
      "leal 4(%[a]), %[a]\n\t"                                       \
      "leal 4(%[b]), %[b]\n\t"                                       \
      "decl %[n]\n\t"                                                \
      "jnz 1b\n"                                                     \
      "2:\n\t"                                                       \
      "movl %[q], %[n]\n\t"                                          \
      "jecxz 4f\n"                                                   \
      "3:\n\t"                                                       \
      "movl (%[b]), %[w]\n\t" Op                                     \
      " %[w], (%[a])\n\t"                                            \
      "movl 4(%[b]), %[w]\n\t" Op                                    \
      " %[w], 4(%[a])\n\t"                                           \
      "movl 8(%[b]), %[w]\n\t" Op                                    \
      " %[w], 8(%[a])\n\t"                                           \
      "movl 12(%[b]), %[w]\n\t" Op                                   \
      " %[w], 12(%[a])\n\t"                                          \
      "leal 16(%[a]), %[a]\n\t"                                      \
      "leal 16(%[b]), %[b]\n\t"                                      \
      "decl %[n]\n\t"                                                \
      "jnz 3b\n"                                                     \
      "4:\n\t"                                                       \
      "setc %b[w]\n\t"                                               \
      "movzbl %b[w], %[w]\n\t"                                       \
      : [a] "+r"(A), [b] "+r"(B), [n] "+c"(Counter), [w] "=&q"(Flag) \
      : [q] "g"(Quads)                                               \
      : "memory", "cc");                                             \
  return Flag

// A[0..Count-1] += B[0..Count-1]; Count at least 1. Returns the carry out.
inline UINT32 AddChain(UINT32 *A, const UINT32 *B, UINT32 Count) { BIG_NUM_CARRY_CHAIN("adcl"); }

// A[0..Count-1] -= B[0..Count-1]; Count at least 1. Returns the borrow out.
inline UINT32 SubChain(UINT32 *A, const UINT32 *B, UINT32 Count) { BIG_NUM_CARRY_CHAIN("sbbl"); }

#undef BIG_NUM_CARRY_CHAIN

}  // namespace

extern "C" {

UINT32 BigNumSignificantWords(const UINT32 *A, UINT32 AWords) {
  UINT32 Words = AWords;
  while (Words >= 4 && FourZero(A + Words - 4)) {
    Words -= 4;
  }
  while (Words > 0 && A[Words - 1] == 0) {
    Words--;
  }
  return Words;
}

INT32 BigNumCompare(const UINT32 *A, UINT32 AWords, const UINT32 *B, UINT32 BWords) {
  UINT32 Common = AWords;
  if (AWords > BWords) {
    if (AnyNonZero(A, BWords, AWords)) {
      return 1;
    }
    Common = BWords;
  } else if (BWords > AWords) {
    if (AnyNonZero(B, AWords, BWords)) {
      return -1;
    }
  }
  while (Common >= 4 && FourEqual(A + Common - 4, B + Common - 4)) {
    Common -= 4;
  }
  for (UINT32 I = Common; I > 0; I--) {
    if (A[I - 1] != B[I - 1]) {
      return A[I - 1] > B[I - 1] ? 1 : -1;
    }
  }
  return 0;
}

INT32 BigNumCompareWord(const UINT32 *A, UINT32 AWords, UINT32 W) {
  if (A[0] > W || AnyNonZero(A, 1, AWords)) {
    return 1;
  }
  return A[0] == W ? 0 : -1;
}

UINT32 BigNumAdd(UINT32 *A, UINT32 AWords, const UINT32 *B, UINT32 BWords) {
  const UINT32 S = BigNumSignificantWords(B, BWords);
  if (S == 0) {
    return 0;
  }
  const UINT32 T = S < AWords ? S : AWords;
  UINT32 Carry = T != 0 ? AddChain(A, B, T) : 0;
  UINT32 I = T;
  if (Carry != 0) {
    // A carry runs through all-ones words and leaves them zero: four at a
    // time while all four are all ones.
    while (AWords - I >= 4 && FourEqualTo(A + I, _mm_set1_epi32(-1))) {
      _mm_storeu_si128(reinterpret_cast<__m128i *>(A + I), _mm_setzero_si128());
      I += 4;
    }
  }
  for (; Carry != 0 && I < AWords; I++) {
    A[I]++;
    Carry = A[I] == 0 ? 1 : 0;
  }
  if (Carry != 0) {
    return 1;
  }
  return S > AWords ? 1 : 0;
}

UINT32 BigNumSub(UINT32 *A, UINT32 AWords, const UINT32 *B, UINT32 BWords) {
  const UINT32 S = BigNumSignificantWords(B, BWords);
  if (S == 0) {
    return 0;
  }
  const UINT32 T = S < AWords ? S : AWords;
  UINT32 Borrow = T != 0 ? SubChain(A, B, T) : 0;
  UINT32 I = T;
  if (Borrow != 0) {
    // A borrow runs through zero words and leaves them all ones: four at a
    // time while all four are zero.
    while (AWords - I >= 4 && FourZero(A + I)) {
      _mm_storeu_si128(reinterpret_cast<__m128i *>(A + I), _mm_set1_epi32(-1));
      I += 4;
    }
  }
  for (; Borrow != 0 && I < AWords; I++) {
    Borrow = A[I] == 0 ? 1 : 0;
    A[I]--;
  }
  if (Borrow != 0) {
    return 1;
  }
  return S > AWords ? 1 : 0;
}

INT32 CompareBytes(const VOID *A, const VOID *B, UINTN Length) {
  const UINT8 *X = static_cast<const UINT8 *>(A);
  const UINT8 *Y = static_cast<const UINT8 *>(B);
  const UINTN Words = Length / 4;
  for (UINTN I = 0; I < Words; I++) {
    if (reinterpret_cast<const UNALIGNED_WORD *>(X)[I] != reinterpret_cast<const UNALIGNED_WORD *>(Y)[I]) {
      return 1;
    }
  }
  for (UINTN I = Words * 4; I < Length; I++) {
    if (X[I] != Y[I]) {
      return 1;
    }
  }
  return 0;
}

}  // extern "C"
