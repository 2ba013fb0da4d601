// The extended Euclidean algorithm, which gives the Montgomery reduction its
// constant (the inverse of the modulus modulo 2^32).
#pragma once

#include "support/PeiServices.h"

extern "C" {

// Gcd (GcdWords words), when not null, receives gcd(A, B); Coefficient
// (CoefficientWords words), when not null, receives y with 0 <= y < B and
// y * A = gcd(A, B) (mod B). Each is zero-extended or cut to its length; with
// Coefficient null the coefficient arithmetic is skipped. Takes one pool block
// of a + b + 9L words (a, b the significant lengths, L the larger). Returns
// EFI_OUT_OF_RESOURCES, outputs unwritten, when the block is not granted or
// its bytes do not fit in 32 bits.
[[nodiscard]] EFI_STATUS BigNumExtendedGcd(EFI_PEI_SERVICES **PeiServices, const UINT32 *A, UINT32 AWords,
                                           const UINT32 *B, UINT32 BWords, UINT32 *Gcd, UINT32 GcdWords,
                                           UINT32 *Coefficient, UINT32 CoefficientWords);

}  // extern "C"
