// Significant length, comparison, addition and subtraction of word vectors,
// and the byte-string comparison used by the signature check. None of these
// allocates memory or keeps state.
#pragma once

#include "crypto/bignum/BigNum.h"

extern "C" {

// Returns the significant length of the AWords-word vector A: the index of its
// highest non-zero word plus one, or 0 when A is zero or AWords is 0.
UINT32 BigNumSignificantWords(const UINT32 *A, UINT32 AWords);

// Compares A (AWords words) with B (BWords words) as unsigned numbers; the
// lengths may differ and zero words above either value are ignored. Returns
// -1, 0 or 1 as A is less than, equal to or greater than B.
INT32 BigNumCompare(const UINT32 *A, UINT32 AWords, const UINT32 *B, UINT32 BWords);

// Compares A (AWords words, at least 1: A[0] is always read) with the single
// word W. Returns -1, 0 or 1 as A is less than, equal to or greater than W.
INT32 BigNumCompareWord(const UINT32 *A, UINT32 AWords, UINT32 W);

// A = (A + B) mod 2^(32*AWords). Returns 1 when the true sum does not fit in
// AWords words (a carry out, or significant words of B above AWords), else 0.
// AWords is at least 1 when B is non-zero; B must not overlap A. Words of A
// above the point where the carry stops are not touched.
UINT32 BigNumAdd(UINT32 *A, UINT32 AWords, const UINT32 *B, UINT32 BWords);

// A = (A - B) mod 2^(32*AWords). Returns 1 when A was less than B, else 0.
// AWords is at least 1 when B is non-zero; B must not overlap A. Words of A
// above the point where the borrow stops are not touched.
UINT32 BigNumSub(UINT32 *A, UINT32 AWords, const UINT32 *B, UINT32 BWords);

// Compares Length bytes at A and B, whole 32-bit words first and then the 0 to
// 3 remaining bytes; the strings need no alignment. Returns 0 exactly when all
// Length bytes are equal (Length 0 gives 0), a non-zero value otherwise.
INT32 CompareBytes(const VOID *A, const VOID *B, UINTN Length);

}  // extern "C"
