#include "crypto/bignum/BigNumDivide.h"

#include "crypto/bignum/BigNumWords.h"
#include "support/Memory.h"

namespace {

// (High * 2^32 + Low) / Divisor with the processor's 64-by-32-bit divide; the
// quotient fits in a word because High < Divisor. No runtime helper is needed.
inline UINT32 DivideWide(UINT32 High, UINT32 Low, UINT32 Divisor, UINT32 *Remainder) {
  UINT32 Quotient;
  UINT32 Rest;
  __asm__("divl %4" : "=a"(Quotient), "=d"(Rest) : "a"(Low), "d"(High), "rm"(Divisor) : "cc");
  *Remainder = Rest;
  return Quotient;
}

// The number of leading zero bits of a non-zero word.
inline UINT32 LeadingZeros(UINT32 Word) { return static_cast<UINT32>(__builtin_clz(Word)); }

// The top 32 bits of the 64-bit value High:Low shifted left by Shift (0 to 31).
inline UINT32 ShiftedTop(UINT32 High, UINT32 Low, UINT32 Shift) {
  return Shift == 0 ? High : (High << Shift) | (Low >> (32 - Shift));
}

// A = A - Q * B over A's AWords words (AWords >= BWords), in place and in one
// pass, with no row of Q * B kept anywhere. Returns the borrow out of A's top
// word: non-zero exactly when Q * B exceeded A.
UINT32 MultiplySubtract(UINT32 *A, UINT32 AWords, const UINT32 *B, UINT32 BWords, UINT32 Q) {
  // Carry is what the next word must still give up, at most 2^32 - 1: with
  // Carry <= 2^32 - 1, T <= (2^32 - 1)^2 + 2^32 - 1 = (2^32 - 1) * 2^32, so
  // T's high word is at most 2^32 - 1, and it is that only when T's low word
  // is 0, which borrows nothing more.
  UINT32 Carry = 0;
  for (UINT32 I = 0; I < BWords; I++) {
    const UINT64 T = static_cast<UINT64>(Q) * B[I] + Carry;
    const UINT32 Low = static_cast<UINT32>(T);
    const UINT32 Word = A[I];
    A[I] = Word - Low;
    Carry = static_cast<UINT32>(T >> 32) + (Word < Low ? 1u : 0u);
  }
  for (UINT32 I = BWords; I < AWords && Carry != 0; I++) {
    const UINT32 Word = A[I];
    A[I] = Word - Carry;
    Carry = Word < Carry ? 1u : 0u;
  }
  return Carry;
}

}  // namespace

extern "C" {

UINT32 BigNumDivideWord(const UINT32 *A, UINT32 AWords, UINT32 D, UINT32 *Q) {
  UINT32 Remainder = 0;
  for (UINT32 I = AWords; I > 0; I--) {
    // Remainder < D, so the step's quotient fits in a word.
    const UINT32 Quotient = DivideWide(Remainder, A[I - 1], D, &Remainder);
    if (Q != nullptr) {
      Q[I - 1] = Quotient;
    }
  }
  return Remainder;
}

UINT32 BigNumEstimateQuotient(UINT32 U2, UINT32 U1, UINT32 U0, UINT32 BTop, UINT32 B2, UINT32 Shift, UINT32 D1) {
  if (U2 > BTop) {
    return 0xFFFFFFFFu;
  }
  const UINT32 NHigh = ShiftedTop(U2, U1, Shift);
  const UINT32 NLow = ShiftedTop(U1, U0, Shift);
  if (NHigh >= D1) {
    return 0xFFFFFFFFu;
  }
  UINT32 Unused;
  const UINT32 QHat = DivideWide(NHigh, NLow, D1, &Unused);
  // The partial remainder's three top words against QHat times the divisor's
  // two top words, all as they stand. A QHat * BTop above U2:U1 means QHat is
  // too large; so does a QHat * (BTop:B2) above U2:U1:U0.
  const UINT64 Top = (static_cast<UINT64>(U2) << 32) | U1;
  const UINT64 Product = static_cast<UINT64>(QHat) * BTop;
  if (Top < Product) {
    return QHat - 1;
  }
  const UINT64 R = Top - Product;
  // R * 2^32 + U0 is at least 2^64, above any QHat * B2, once R >= 2^32.
  if ((R >> 32) == 0 && ((R << 32) | U0) < static_cast<UINT64>(QHat) * B2) {
    return QHat - 1;
  }
  return QHat;
}

VOID BigNumDivide(UINT32 *A, UINT32 AWords, const UINT32 *B, UINT32 BWords, UINT32 *Q, UINT32 QWords) {
  if (Q != nullptr) {
    ZeroWords(Q, QWords);
  }
  if (BigNumCompare(A, AWords, B, BWords) < 0) {
    return;
  }
  const UINT32 BSig = BigNumSignificantWords(B, BWords);
  if (BSig == 0) {
    return;
  }
  // A >= B > 0, so ASig >= BSig >= 1.
  const UINT32 ASig = BigNumSignificantWords(A, AWords);
  if (ASig == 1) {
    if (Q != nullptr) {
      Q[0] = A[0] / B[0];
    }
    A[0] %= B[0];
    return;
  }
  if (BSig == 1) {
    A[0] = BigNumDivideWord(A, ASig, B[0], Q);
    ZeroWords(A + 1, ASig - 1);
    return;
  }
  const UINT32 BTop = B[BSig - 1];
  const UINT32 B2 = B[BSig - 2];
  const UINT32 Shift = LeadingZeros(BTop);
  const UINT32 D1 = ShiftedTop(BTop, B2, Shift);
  for (UINT32 J = ASig - BSig + 1; J > 0;) {
    J--;
    // The partial remainder is A[J] to A[ASig - 1], below 2^32 * B * 2^(32J).
    const UINT32 U2 = J + BSig < ASig ? A[J + BSig] : 0;
    UINT32 QHat = BigNumEstimateQuotient(U2, A[J + BSig - 1], A[J + BSig - 2], BTop, B2, Shift, D1);
    if (QHat != 0) {
      // The estimate is at most one too large: one add-back corrects it, and
      // the sum's carry out of the top word cancels the borrow.
      if (MultiplySubtract(A + J, ASig - J, B, BSig, QHat) != 0) {
        QHat--;
        (VOID) BigNumAdd(A + J, ASig - J, B, BSig);
      }
    }
    if (Q != nullptr) {
      Q[J] = QHat;
    }
  }
}

}  // extern "C"
