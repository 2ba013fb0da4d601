#include "crypto/bignum/BigNumMontgomery.h"

#include "crypto/bignum/BigNumKaratsuba.h"
#include "crypto/bignum/BigNumMultiply.h"
#include "crypto/bignum/BigNumRow.h"
#include "crypto/bignum/BigNumRowStep.h"
#include "crypto/bignum/BigNumWords.h"
#include "support/Memory.h"

extern "C" {

EFI_STATUS BigNumMontMul(EFI_PEI_SERVICES **PeiServices, UINT32 *A, UINT32 AWords, const UINT32 *B, UINT32 BWords,
                         const MONTGOMERY_CONTEXT *Context) {
  const UINT32 K = Context->ModulusWords;
  const UINT32 *Modulus = Context->Modulus;
  UINT32 *T = Context->Scratch;
  const UINT32 TWords = 2 * K + 1;
  ZeroWords(T, TWords);
  if (B == A) {
    const EFI_STATUS Status = BigNumSquareAdd(PeiServices, A, AWords, T, TWords);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  } else if (B == nullptr) {
    CopyWords(T, A, AWords < TWords ? AWords : TWords);
  } else {
    BigNumMulAdd(A, AWords, B, BWords, T, TWords);
  }
  // Step I adds U * Modulus * 2^(32I), which clears T[I]; with both operands
  // below the modulus T stays below 2 * Modulus * R < 2^(32(2k+1)). Each step
  // is BigNumMulAddWord (Modulus, k, U, T + I, 2k + 1 - I), written as the
  // row it stands for.
  const UINT32 NegInverse = Context->NegInverse;
  if (bignum_row::RowArrangeFits(K)) {
    __m128i Arranged[bignum_row::ARRANGED_VECTORS];
    const bignum_row::ARRANGED_ROW Plan = bignum_row::ArrangeRow(Modulus, K, Arranged);
    // Steps I and I + 1 run as a pair (K is a multiple of 4). Step I + 1's
    // multiplier is taken from T[I + 1] as step I leaves it: T[I + 1] +
    // U * Modulus[1] plus the carry out of T[I] + U * Modulus[0], modulo
    // 2^32. The low word of U * Modulus[0] + T[I] is zero, so that carry is
    // the high word of U * Modulus[0], plus one unless T[I] is zero.
    for (UINT32 I = 0; I < K; I += 2) {
      const UINT32 U = NegInverse * T[I];
      const UINT32 Carry0 = static_cast<UINT32>((static_cast<UINT64>(U) * Modulus[0]) >> 32) + (T[I] != 0 ? 1u : 0u);
      const UINT32 Next = NegInverse * (U * Modulus[1] + T[I + 1] + Carry0);
      bignum_row::ArrangedRowPairStep(Plan, U, Next, T + I, TWords - I - K);
    }
  } else {
    for (UINT32 I = 0; I < K; I++) {
      BigNumMulAddRow(Modulus[0], Modulus, K, NegInverse * T[I], T + I, TWords - I - K);
    }
  }
  // T / R, in T[k] to T[2k], is below 2 * Modulus: one subtraction reduces it.
  UINT32 *Reduced = T + K;
  if (BigNumCompare(Reduced, K + 1, Modulus, K) >= 0) {
    (VOID) BigNumSub(Reduced, K + 1, Modulus, K);
  }
  CopyWords(A, Reduced, K);
  if (AWords > K) {
    ZeroWords(A + K, AWords - K);
  }
  return EFI_SUCCESS;
}

}  // extern "C"
