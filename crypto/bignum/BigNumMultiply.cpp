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
  if (BigNumRowInternal::RowPlanFits(BSig)) {
    const BigNumRowInternal::ROW_PLAN Plan = BigNumRowInternal::MakeRowPlan(B, BSig);
    for (UINT32 I = 0; I < ASig; I++) {
      BigNumRowInternal::PlannedRowStep(Plan, A[I], R + I, RWords - BSig - I);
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
  // A[I]^2 = 2 * A[I] * floor(A[I] / 2) + A[I] * (A[I] mod 2). One pass does
  // both: each word becomes twice itself plus its odd diagonal term plus the
  // carry, in one chain. The carry stays at most 2: 2 (2^32 - 1) + (2^32 - 1)
  // + 2 < 3 * 2^32. The doubled sum plus the odd terms is A^2 < 2^(64N), so
  // no carry leaves R[2N - 1].
  UINT32 Carry = 0;
  for (UINT32 I = 0; I < N; I++) {
    const UINT32 Odd = A[I] & (0u - (A[I] & 1));  // A[I] when it is odd, else 0
    UINT64 Sum = (static_cast<UINT64>(R[2 * I]) << 1) + Odd + Carry;
    R[2 * I] = static_cast<UINT32>(Sum);
    Carry = static_cast<UINT32>(Sum >> 32);
    Sum = (static_cast<UINT64>(R[2 * I + 1]) << 1) + Carry;
    R[2 * I + 1] = static_cast<UINT32>(Sum);
    Carry = static_cast<UINT32>(Sum >> 32);
  }
}

}  // extern "C"
