// The row step: one row of words times one word, added into a destination.
// Every product, square, Montgomery reduction and division step is built on it.
#pragma once

#include "crypto/bignum/BigNum.h"

extern "C" {

// D[0..Count-1] += V * Multiplier, where V is the Count-word row First,
// Row[1], ..., Row[Count-1] (Row[0] is not read). The final carry goes into
// D[Count] and ripples upward, touching no word beyond D[Count+CarryRoom-1];
// a carry that would go further is dropped (all of it when CarryRoom is 0).
// Count is at least 1; D must not overlap Row.
VOID BigNumMulAddRow(UINT32 First, const UINT32 *Row, UINT32 Count, UINT32 Multiplier, UINT32 *D, UINT32 CarryRoom);

}  // extern "C"
