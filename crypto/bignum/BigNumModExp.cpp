#include "crypto/bignum/BigNumModExp.h"

#include "crypto/bignum/BigNumDivide.h"
#include "crypto/bignum/BigNumGcd.h"
#include "crypto/bignum/BigNumMontgomery.h"
#include "crypto/bignum/BigNumWords.h"
#include "support/Memory.h"
#include "support/Pool.h"

namespace {

constexpr UINT32 WINDOW_BITS = 4;
// Room for x^2 and the odd powers x^3 to x^15; x itself stays in the base area.
constexpr UINT32 TABLE_ENTRIES = 8;
static_assert(TABLE_ENTRIES == 1 + ((1u << WINDOW_BITS) - 2) / 2, "x^2 and every odd power from x^3 up");

inline UINT32 BitAt(const UINT32 *Exponent, UINT32 Position) {
  return (Exponent[Position / 32] >> (Position % 32)) & 1;
}

// The accumulator squared in place Count times.
EFI_STATUS SquareTimes(EFI_PEI_SERVICES **PeiServices, UINT32 *Accumulator, UINT32 Count,
                       const MONTGOMERY_CONTEXT *Context) {
  const UINT32 K = Context->ModulusWords;
  for (UINT32 I = 0; I < Count; I++) {
    const EFI_STATUS Status = BigNumMontMul(PeiServices, Accumulator, K, Accumulator, K, Context);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  return EFI_SUCCESS;
}

// Walks the windows of the exponent from its top bit. For each window with a
// set bit, Visit(Squarings, Value) receives the squarings due before the
// multiplication by the odd power Value (1 to 15); squarings are held back
// until a window's multiplication needs them, and *Remaining receives those
// due after the last window. Stops at the first error Visit returns.
template <typename VISIT>
EFI_STATUS ScanWindows(const UINT32 *Exponent, UINT32 ExponentSig, UINT32 *Remaining, VISIT Visit) {
  UINT32 Position = 32 * ExponentSig - 1;  // BIGNUM_NO_BITS for a zero exponent
  (VOID) BigNumSkipZeroBits(Exponent, &Position);
  UINT32 Pending = 0;
  while (Position != BIGNUM_NO_BITS) {
    const UINT32 Zeros = BigNumSkipZeroBits(Exponent, &Position);
    UINT32 Value;
    const UINT32 Taken = BigNumGetWindow(Exponent, &Position, WINDOW_BITS, &Value);
    Pending += Zeros + Taken;
    if (Value == 0) {
      continue;
    }
    const UINT32 Trailing = static_cast<UINT32>(__builtin_ctz(Value));
    const EFI_STATUS Status = Visit(Pending - Trailing, Value >> Trailing);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Pending = Trailing;
  }
  *Remaining = Pending;
  return EFI_SUCCESS;
}

// The exponentiation proper, in the working block; Result is written last.
EFI_STATUS ModExpInBlock(EFI_PEI_SERVICES **PeiServices, UINT32 *Block, const UINT32 *Base, UINT32 BaseSig,
                         const UINT32 *Exponent, UINT32 ExponentSig, const UINT32 *Modulus, UINT32 K, UINT32 *Result,
                         UINT32 ResultWords) {
  // The block: the Montgomery scratch (2k + 1 words), the base area (k + xs),
  // the accumulator (k + 1) and the table (8 entries of k words).
  UINT32 *Scratch = Block;
  UINT32 *BaseArea = Scratch + 2 * K + 1;
  UINT32 *Accumulator = BaseArea + K + BaseSig;
  UINT32 *Table = Accumulator + K + 1;
  // Entry of the odd window value V: x itself for 1, else table entry (V - 1) / 2.
  auto Entry = [&](UINT32 V) -> UINT32 * { return V == 1 ? BaseArea : Table + ((V - 1) / 2) * K; };

  // Modulus^-1 mod 2^32, from the Euclidean algorithm against 2^32 = {0, 1}.
  Accumulator[0] = 0;
  Accumulator[1] = 1;
  UINT32 Inverse = 0;
  EFI_STATUS Status = BigNumExtendedGcd(PeiServices, Modulus, K, Accumulator, 2, nullptr, 0, &Inverse, 1);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  // x = Base * R mod Modulus and R mod Modulus, the Montgomery forms of the
  // base and of one, by two long divisions.
  ZeroWords(BaseArea, K);
  CopyWords(BaseArea + K, Base, BaseSig);
  BigNumDivide(BaseArea, K + BaseSig, Modulus, K, nullptr, 0);
  ZeroWords(Accumulator, K);
  Accumulator[K] = 1;
  BigNumDivide(Accumulator, K + 1, Modulus, K, nullptr, 0);

  const MONTGOMERY_CONTEXT Context = {Modulus, K, 0u - Inverse, Scratch};

  // The table holds only the powers some window uses: x^2 and the odd powers
  // from x^3 up to the largest window value, each from the one before it (x^2
  // by multiplying a copy of x by x, distinct storage, so not a squaring). An
  // exponent whose windows are all 1, such as 65537, needs none of it.
  UINT32 Largest = 1;
  UINT32 Remaining = 0;
  (VOID) ScanWindows(Exponent, ExponentSig, &Remaining, [&](UINT32, UINT32 Value) {
    Largest = Value > Largest ? Value : Largest;
    return EFI_SUCCESS;
  });
  UINT32 *Square = Table;
  if (Largest > 1) {
    CopyWords(Square, BaseArea, K);
    Status = BigNumMontMul(PeiServices, Square, K, BaseArea, K, &Context);
  }
  for (UINT32 V = 3; V <= Largest && !EFI_ERROR(Status); V += 2) {
    CopyWords(Entry(V), Entry(V - 2), K);
    Status = BigNumMontMul(PeiServices, Entry(V), K, Square, K, &Context);
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }

  Status = ScanWindows(Exponent, ExponentSig, &Remaining, [&](UINT32 Squarings, UINT32 Value) {
    const EFI_STATUS Squared = SquareTimes(PeiServices, Accumulator, Squarings, &Context);
    return EFI_ERROR(Squared) ? Squared : BigNumMontMul(PeiServices, Accumulator, K, Entry(Value), K, &Context);
  });
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = SquareTimes(PeiServices, Accumulator, Remaining, &Context);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Out of the domain: a multiplication by one.
  Status = BigNumMontMul(PeiServices, Accumulator, K, nullptr, 0, &Context);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  ZeroWords(Result, ResultWords);
  (VOID) BigNumAdd(Result, ResultWords, Accumulator, K);
  return EFI_SUCCESS;
}

}  // namespace

extern "C" {

UINT32 BigNumSkipZeroBits(const UINT32 *Exponent, UINT32 *Position) {
  if (*Position == BIGNUM_NO_BITS) {
    return 0;
  }
  UINT32 Count = 0;
  for (UINT32 P = *Position;; P--) {
    if (BitAt(Exponent, P) != 0) {
      *Position = P;
      return Count;
    }
    Count++;
    if (P == 0) {
      *Position = BIGNUM_NO_BITS;
      return Count;
    }
  }
}

UINT32 BigNumGetWindow(const UINT32 *Exponent, UINT32 *Position, UINT32 Width, UINT32 *Value) {
  *Value = 0;
  const UINT32 P = *Position;
  if (P == BIGNUM_NO_BITS) {
    return 0;
  }
  const UINT32 W = Width < P + 1 ? Width : P + 1;
  UINT32 Bits = 0;
  for (UINT32 I = 0; I < W; I++) {
    Bits = (Bits << 1) | BitAt(Exponent, P - I);
  }
  *Value = Bits;
  *Position = P - W;  // wraps to BIGNUM_NO_BITS when bit 0 was taken
  return W;
}

EFI_STATUS BigNumModExp(EFI_PEI_SERVICES **PeiServices, const UINT32 *Base, UINT32 BaseWords, const UINT32 *Exponent,
                        UINT32 ExponentWords, const UINT32 *Modulus, UINT32 ModulusWords, UINT32 *Result,
                        UINT32 ResultWords) {
  const UINT32 K = BigNumSignificantWords(Modulus, ModulusWords);
  const UINT32 BaseSig = BigNumSignificantWords(Base, BaseWords);
  const UINT32 ExponentSig = BigNumSignificantWords(Exponent, ExponentWords);
  // A zero or even modulus has no inverse modulo 2^32: no Montgomery domain.
  if (K == 0 || (Modulus[0] & 1) == 0) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN BlockBytes;
  if (!BigNumBlockBytes(static_cast<UINT64>(K) * 12 + BaseSig + 2, &BlockBytes)) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINT32 *Block = static_cast<UINT32 *>(PoolAlloc(PeiServices, BlockBytes));
  if (Block == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  const EFI_STATUS Status =
      ModExpInBlock(PeiServices, Block, Base, BaseSig, Exponent, ExponentSig, Modulus, K, Result, ResultWords);
  PoolFree(Block);
  return Status;
}

}  // extern "C"
