// Montgomery multiplication with word-by-word reduction, radix R = 2^(32k)
// for a modulus of significant length k.
#pragma once

#include "support/PeiServices.h"

// What every Montgomery multiplication of one exponentiation shares.
struct MONTGOMERY_CONTEXT {
  const UINT32 *Modulus;  // the modulus words as the caller gave them; odd
  UINT32 ModulusWords;    // k, the modulus's significant length
  UINT32 NegInverse;      // -Modulus^-1 mod 2^32: NegInverse * Modulus[0] = -1 (mod 2^32)
  UINT32 *Scratch;        // 2k + 1 words in which a product is formed and reduced
};

extern "C" {

// A = A * B * R^-1 mod Modulus, written over A's first k words with A[k] to
// A[AWords-1] cleared (AWords at least k). B the same storage as A squares A
// (through BigNumSquareAdd); B null (BWords 0) gives A * R^-1 mod Modulus.
// A and B are below the modulus. Returns EFI_OUT_OF_RESOURCES, A unchanged,
// when the squaring's pool block is not granted; else EFI_SUCCESS.
[[nodiscard]] EFI_STATUS BigNumMontMul(EFI_PEI_SERVICES **PeiServices, UINT32 *A, UINT32 AWords, const UINT32 *B,
                                       UINT32 BWords, const MONTGOMERY_CONTEXT *Context);

}  // extern "C"
