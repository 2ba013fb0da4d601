#include "crypto/bignum/BigNumMultiply.h"

#include "crypto/bignum/BigNumRow.h"
#include "crypto/bignum/BigNumRowStep.h"
#include "crypto/bignum/BigNumWords.h"
#include "support/Memory.h"

extern "C" {

VOID BigNumMulAddWord(const UINT32 *A, UINT32 AWords, UINT32 W, UINT32 *R, UINT32 RWords) {
  BigNumRowInternal::RowStep(A[0], A, AWords, W, R, RWords - AWords);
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
  if (BigNumRowInternal::RowArrangeFits(BSig)) {
    __m128i Arranged[BigNumRowInternal::kArrangedVectors];
    const BigNumRowInternal::ARRANGED_ROW Plan = BigNumRowInternal::ArrangeRow(B, BSig, Arranged);
    for (UINT32 I = 0; I < ASig; I++) {
      BigNumRowInternal::ArrangedRowStep(Plan, A[I], R + I, RWords - BSig - I);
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
  // Row I adds A[I] * floor(A[I] / 2) at word 2I and A[I] * A[J] at word I + J
  // for every J > I. The sum is below A^2 / 2, so it fits in 2N words.
  for (UINT32 I = 0; I < N; I++) {
    BigNumRowInternal::RowStep(A[I] >> 1, A + I, N - I, A[I], R + 2 * I, N - I);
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
