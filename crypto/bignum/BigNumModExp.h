// Modular exponentiation in the Montgomery domain, scanning the exponent from
// its top bit with a sliding window of at most 4 bits over the odd powers
// x, x^3, ..., x^15 of the base; of those, only the powers up to the largest
// window value are computed (for 65537, whose windows are both 1, none).
#pragma once

#include "support/PeiServices.h"

// The exponent bit position that means no bits are left.
constexpr UINT32 BIGNUM_NO_BITS = 0xFFFFFFFFu;

extern "C" {

// Result (ResultWords words, zero-extended or cut) = Base^Exponent mod Modulus.
// Base and Exponent may have any length, leading zero words included; Base
// need not be below the modulus. Result may be Base's storage but must not
// overlap Exponent or Modulus. Pool: one working block of 12k + xs + 2 words,
// the inverse's block and 32n bytes per squaring. Returns EFI_INVALID_PARAMETER
// for a zero or even modulus and EFI_OUT_OF_RESOURCES when the pool fails or
// the working block's bytes do not fit in 32 bits, Result unwritten in both
// cases; else EFI_SUCCESS.
[[nodiscard]] EFI_STATUS BigNumModExp(EFI_PEI_SERVICES **PeiServices, const UINT32 *Base, UINT32 BaseWords,
                                      const UINT32 *Exponent, UINT32 ExponentWords, const UINT32 *Modulus,
                                      UINT32 ModulusWords, UINT32 *Result, UINT32 ResultWords);

// From bit *Position (BIGNUM_NO_BITS: none) downward, counts the zero bits up
// to the next set bit and moves *Position to it, or to BIGNUM_NO_BITS when
// bits *Position to 0 are all zero. Returns the count (0 for BIGNUM_NO_BITS).
UINT32 BigNumSkipZeroBits(const UINT32 *Exponent, UINT32 *Position);

// Reads w = min(Width, *Position + 1) bits from *Position downward into *Value,
// the bit at *Position the most significant, and lowers *Position by w
// (BIGNUM_NO_BITS once bit 0 is taken). Returns w; with *Position already
// BIGNUM_NO_BITS, *Value = 0 and the result is 0. Width is 1 to 32.
UINT32 BigNumGetWindow(const UINT32 *Exponent, UINT32 *Position, UINT32 Width, UINT32 *Value);

}  // extern "C"
