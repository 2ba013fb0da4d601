#include "crypto/bignum/BigNumWords.h"

namespace {

// Word loads of byte strings: CompareBytes takes any addresses.
typedef UINT32 __attribute__((may_alias, aligned(1))) UNALIGNED_WORD;

// True when any of A[From] to A[To - 1] is non-zero.
inline bool AnyNonZero(const UINT32 *A, UINT32 From, UINT32 To) {
  for (UINT32 I = From; I < To; I++) {
    if (A[I] != 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" {

UINT32 BigNumSignificantWords(const UINT32 *A, UINT32 AWords) {
  UINT32 Words = AWords;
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
  UINT32 Carry = 0;
  for (UINT32 I = 0; I < T; I++) {
    // Sum <= 2(2^32 - 1) + 1 < 2^33: the high word is the next carry, 0 or 1.
    const UINT64 Sum = static_cast<UINT64>(A[I]) + B[I] + Carry;
    A[I] = static_cast<UINT32>(Sum);
    Carry = static_cast<UINT32>(Sum >> 32);
  }
  for (UINT32 I = T; Carry != 0 && I < AWords; I++) {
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
  UINT32 Borrow = 0;
  for (UINT32 I = 0; I < T; I++) {
    // Difference in two's complement over 64 bits: the high word is all ones
    // exactly when A[I] < B[I] + Borrow, so its low bit is the next borrow.
    const UINT64 Difference = static_cast<UINT64>(A[I]) - B[I] - Borrow;
    A[I] = static_cast<UINT32>(Difference);
    Borrow = static_cast<UINT32>(Difference >> 32) & 1;
  }
  for (UINT32 I = T; Borrow != 0 && I < AWords; I++) {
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
