// The row step runs as two carry chains at once, one over each half of the
// row, in the two 64-bit lanes of an SSE2 register: pmuludq forms both
// 32 x 32 -> 64-bit products with one instruction, paddq adds the destination
// word and the lane's carry, and the lane's upper half is its next carry. Two
// independent chains hide the latency of the add-and-shift that links one word
// to the next. The lower half's final carry is added in at the start of the
// upper half at the end.
#include "crypto/bignum/BigNumRow.h"

#include <emmintrin.h>

namespace {

// Rows shorter than this run as one scalar chain: the split costs more than it saves.
constexpr UINT32 kSplitMinimum = 8;

// Adds Carry into D[From] and ripples it upward while each word overflows to
// zero, touching no word at or beyond D[Limit].
inline VOID AddCarry(UINT32 *D, UINT32 From, UINT32 Limit, UINT32 Carry) {
  if (Carry == 0 || From >= Limit) {
    return;
  }
  const UINT32 Word = D[From] + Carry;
  D[From] = Word;
  if (Word >= Carry) {
    return;
  }
  for (UINT32 I = From + 1; I < Limit; I++) {
    if (++D[I] != 0) {
      return;
    }
  }
}

// One word step: D = low word of D + V * M + Carry; returns the high word.
// D + V * M + Carry <= (2^32 - 1) + (2^32 - 1)^2 + (2^32 - 1) = 2^64 - 1.
inline UINT32 WordStep(UINT32 V, UINT32 M, UINT32 *D, UINT32 Carry) {
  const UINT64 T = static_cast<UINT64>(V) * M + *D + Carry;
  *D = static_cast<UINT32>(T);
  return static_cast<UINT32>(T >> 32);
}

// The scalar chain over words From to To - 1 of the row; returns its carry.
inline UINT32 ScalarChain(const UINT32 *Row, UINT32 From, UINT32 To, UINT32 M, UINT32 *D, UINT32 Carry) {
  for (UINT32 I = From; I < To; I++) {
    Carry = WordStep(Row[I], M, D + I, Carry);
  }
  return Carry;
}

// Two lanes of one word each: Low in bits 0-31, High in bits 64-95.
inline __m128i Pair(UINT32 Low, UINT32 High) {
  return _mm_unpacklo_epi64(_mm_cvtsi32_si128(static_cast<int>(Low)), _mm_cvtsi32_si128(static_cast<int>(High)));
}

}  // namespace

extern "C" {

VOID BigNumMulAddRow(UINT32 First, const UINT32 *Row, UINT32 Count, UINT32 Multiplier, UINT32 *D, UINT32 CarryRoom) {
  const UINT32 Limit = Count + CarryRoom;
  UINT32 CarryLow = WordStep(First, Multiplier, D, 0);
  const UINT32 Rest = Count - 1;
  if (Rest < kSplitMinimum) {
    AddCarry(D, Count, Limit, ScalarChain(Row, 1, Count, Multiplier, D, CarryLow));
    return;
  }
  // The lower chain takes words 1 to Half, the upper one words Half + 1 to
  // Count - 1 (one more when Rest is odd, taken after the loop).
  const UINT32 Half = Rest / 2;
  const UINT32 *RowLow = Row + 1;
  const UINT32 *RowHigh = Row + 1 + Half;
  UINT32 *DLow = D + 1;
  UINT32 *DHigh = D + 1 + Half;
  const __m128i M = Pair(Multiplier, Multiplier);
  __m128i Carry = Pair(CarryLow, 0);
  for (UINT32 I = 0; I < Half; I++) {
    // Each lane: V * M + D + carry <= 2^64 - 1, as in WordStep.
    __m128i T = _mm_mul_epu32(Pair(RowLow[I], RowHigh[I]), M);
    T = _mm_add_epi64(T, Pair(DLow[I], DHigh[I]));
    T = _mm_add_epi64(T, Carry);
    DLow[I] = static_cast<UINT32>(_mm_cvtsi128_si32(T));
    DHigh[I] = static_cast<UINT32>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(T, T)));
    Carry = _mm_srli_epi64(T, 32);
  }
  CarryLow = static_cast<UINT32>(_mm_cvtsi128_si32(Carry));
  UINT32 CarryHigh = static_cast<UINT32>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(Carry, Carry)));
  CarryHigh = ScalarChain(Row, 1 + 2 * Half, Count, Multiplier, D, CarryHigh);
  AddCarry(D, Count, Limit, CarryHigh);
  AddCarry(D, 1 + Half, Limit, CarryLow);
}

}  // extern "C"
