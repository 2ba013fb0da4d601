// Schoolbook long division, one 32-bit quotient word per step. The operands
// are never shifted in memory: the normalisation that makes a quotient-word
// estimate accurate is applied to the top words alone, inside the estimate.
#pragma once

#include "crypto/bignum/BigNum.h"

extern "C" {

// A = A mod B, in A's first sig(B) words with every higher word zeroed; Q, when
// given, receives the quotient. Q's QWords words are cleared first; Q needs
// room for sig(A) words when sig(B) is 1, otherwise sig(A) - sig(B) + 1. Q may
// be null (QWords 0). A zero divisor leaves A unchanged. Q must not overlap A
// or B, nor B overlap A. Takes a fixed few words of stack, whatever the lengths.
VOID BigNumDivide(UINT32 *A, UINT32 AWords, const UINT32 *B, UINT32 BWords, UINT32 *Q, UINT32 QWords);

// Divides the AWords-word number A (AWords at least 1) by the non-zero word D:
// writes the AWords quotient words into Q unless Q is null, and returns the
// remainder. A is not changed; Q must not overlap A.
UINT32 BigNumDivideWord(const UINT32 *A, UINT32 AWords, UINT32 D, UINT32 *Q);

// Estimates the quotient word of the partial remainder whose top words are
// U2, U1, U0 by the divisor whose top words are BTop (non-zero) and B2, with
// Shift the leading zero bits of BTop and D1 the top 32 bits of the divisor
// shifted left by Shift. While the partial remainder is below 2^32 times the
// divisor the estimate is the true quotient word or one more.
UINT32 BigNumEstimateQuotient(UINT32 U2, UINT32 U1, UINT32 U0, UINT32 BTop, UINT32 B2, UINT32 Shift, UINT32 D1);

}  // extern "C"
