/*
 * Gives the always-inlined row step a single callable copy.
 */
#include "crypto/bignum/BigNumRow.h"

#include "crypto/bignum/BigNumRowStep.h"

extern "C" {

VOID BigNumMulAddRow(UINT32 First, const UINT32 *Row, UINT32 Count, UINT32 Multiplier, UINT32 *D, UINT32 CarryRoom) {
  // Count 7 runs as one chain, 8 as two.
  bignum_row::RowStep(First, Row, Count, Multiplier, D, CarryRoom);
}

}  // extern "C"
