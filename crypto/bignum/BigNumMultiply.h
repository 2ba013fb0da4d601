// Multiply-accumulate by a word and by a vector, and schoolbook squaring with
// a halved diagonal. The results live in storage the caller provides.
#pragma once

#include "crypto/bignum/BigNum.h"

extern "C" {

// R = (R + A * W) mod 2^(32*RWords). AWords is at least 1 and RWords at least
// AWords. R must not overlap A.
VOID BigNumMulAddWord(const UINT32 *A, UINT32 AWords, UINT32 W, UINT32 *R, UINT32 RWords);

// R = (R + A * B) mod 2^(32*RWords); R is not cleared first, and stays as it
// was when A or B is zero. When both are non-zero RWords is at least
// sig(A) + sig(B) - 1 (sig: significant length); with sig(A) + sig(B) words
// nothing of the product is lost. R must not overlap A or B.
VOID BigNumMulAdd(const UINT32 *A, UINT32 AWords, const UINT32 *B, UINT32 BWords, UINT32 *R, UINT32 RWords);

// R = A^2. All RWords words of R are written (cleared first); RWords is at
// least 2 * sig(A). R must not overlap A.
VOID BigNumSquare(const UINT32 *A, UINT32 AWords, UINT32 *R, UINT32 RWords);

}  // extern "C"
