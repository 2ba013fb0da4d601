// Squaring by Karatsuba's method above 32 words, over the schoolbook squaring
// at 32 words or fewer, and the pool-backed squaring that the Montgomery
// multiplication uses.
#pragma once

#include "support/PeiServices.h"

extern "C" {

// Operands of at most this many words are squared by the schoolbook method.
constexpr UINT32 KARATSUBA_THRESHOLD = 32;

// R (2 * Words words) = A^2 for the Words-word A. Workspace holds at least
// S(Words) words, S(n) = 4 * ceil(n/2) + 1 + S(ceil(n/2)) and S(n) = 0 for
// n <= 32; 6 * Words always suffice. R and Workspace must not overlap A or
// each other.
VOID BigNumKaratsubaSquare(const UINT32 *A, UINT32 Words, UINT32 *R, UINT32 *Workspace);

// R = (R + A^2) mod 2^(32*RWords), through one pool block of 32 * sig(A) bytes
// (the square and its workspace). Returns EFI_OUT_OF_RESOURCES, R unchanged,
// when the pool does not grant a non-empty block or its bytes do not fit in
// 32 bits; else EFI_SUCCESS. R must
// not overlap A.
[[nodiscard]] EFI_STATUS BigNumSquareAdd(EFI_PEI_SERVICES **PeiServices, const UINT32 *A, UINT32 AWords, UINT32 *R,
                                         UINT32 RWords);

}  // extern "C"
