#include "crypto/bignum/BigNumGcd.h"

#include "crypto/bignum/BigNumDivide.h"
#include "crypto/bignum/BigNumMultiply.h"
#include "crypto/bignum/BigNumWords.h"
#include "support/Memory.h"
#include "support/Pool.h"

extern "C" {

EFI_STATUS BigNumExtendedGcd(EFI_PEI_SERVICES **PeiServices, const UINT32 *A, UINT32 AWords, const UINT32 *B,
                             UINT32 BWords, UINT32 *Gcd, UINT32 GcdWords, UINT32 *Coefficient,
                             UINT32 CoefficientWords) {
  const UINT32 ASig = BigNumSignificantWords(A, AWords);
  const UINT32 BSig = BigNumSignificantWords(B, BWords);
  const UINT32 L = ASig > BSig ? ASig : BSig;
  const UINT64 BlockWords = static_cast<UINT64>(L) * (1 + 2 + 3 * 2) + ASig + BSig;
  UINTN BlockBytes;
  if (!BigNumBlockBytes(BlockWords, &BlockBytes)) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINT32 *Block = static_cast<UINT32 *>(PoolAlloc(PeiServices, BlockBytes));
  if (Block == nullptr && BlockBytes != 0) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The block: the two remainders, the quotient area (every quotient of two
  // remainders has at most L words), the product area and three coefficient
  // areas of 2L words each.
  UINT32 *Dividend = Block;
  UINT32 DividendWords = ASig;
  UINT32 *Divisor = Block + ASig;
  UINT32 DivisorWords = BSig;
  UINT32 *Quotient = Divisor + BSig;
  UINT32 *Product = Quotient + L;
  UINT32 *Y0 = Product + 2 * L;  // coefficient of the dividend
  UINT32 *Y1 = Y0 + 2 * L;       // coefficient of the divisor
  UINT32 *Spare = Y1 + 2 * L;
  CopyWords(Dividend, A, ASig);
  CopyWords(Divisor, B, BSig);
  // The product area and the three coefficient areas, which follow it, start
  // cleared. Every coefficient stored is below B, and so is every reduced
  // product, so each area is zero above its first BSig words from then on,
  // and the coefficient arithmetic below runs over those words alone: the
  // values are those of the full 2L-word areas.
  ZeroWords(Product, 4 * 2 * L);
  if (L != 0) {
    Y0[0] = 1;
  }
  // Invariant: Dividend = Y0 * A and Divisor = Y1 * A (mod B), with Y0, Y1 < B.
  for (;;) {
    // A remainder is below its divisor: it keeps the divisor's significant
    // length, and no operation reads the zero words above a value.
    const UINT32 DivisorSig = BigNumSignificantWords(Divisor, DivisorWords);
    if (DivisorSig == 0) {
      break;
    }
    DivisorWords = DivisorSig;
    // The quotient has at most DividendWords - DivisorSig + 1 words (at most
    // L, as no remainder is longer than L); only those are cleared, written
    // and read. A dividend below the divisor has a zero quotient.
    const UINT32 QuotientWords = DividendWords >= DivisorSig ? DividendWords - DivisorSig + 1 : 1;
    BigNumDivide(Dividend, DividendWords, Divisor, DivisorWords, Quotient, QuotientWords);
    if (Coefficient != nullptr) {
      // New coefficient (Y0 - q * Y1) mod B. After the first step the
      // dividend is at most B, so q * Y1 < 2^(32 * 2L); in the first step Y1
      // is zero. The reduction's quotient is discarded: it is not stored at
      // all, which keeps it out of the quotient area, too small for it when A
      // is not longer than B.
      CopyWords(Spare, Y0, BSig);
      ZeroWords(Product, BSig);
      const UINT32 ProductWords = QuotientWords + BSig;  // q * Y1 fits; at most 2L
      BigNumMulAdd(Quotient, QuotientWords, Y1, BSig, Product, ProductWords);
      BigNumDivide(Product, ProductWords, B, BSig, nullptr, 0);
      // Both values are below B: the borrow is the same over BSig words as
      // over 2L, and adding B back leaves the difference, which fits.
      if (BigNumSub(Spare, BSig, Product, BSig) != 0) {
        (VOID) BigNumAdd(Spare, BSig, B, BSig);
      }
      UINT32 *Next = Spare;
      Spare = Y0;
      Y0 = Y1;
      Y1 = Next;
    }
    // The old divisor divides next; the remainder, left in the dividend's
    // storage, becomes the divisor.
    UINT32 *Remainder = Dividend;
    const UINT32 RemainderWords = DividendWords < DivisorSig ? DividendWords : DivisorSig;
    Dividend = Divisor;
    DividendWords = DivisorSig;
    Divisor = Remainder;
    DivisorWords = RemainderWords;
  }
  if (Gcd != nullptr) {
    ZeroWords(Gcd, GcdWords);
    (VOID) BigNumAdd(Gcd, GcdWords, Dividend, DividendWords);
  }
  if (Coefficient != nullptr) {
    ZeroWords(Coefficient, CoefficientWords);
    (VOID) BigNumAdd(Coefficient, CoefficientWords, Y0, BSig);
  }
  PoolFree(Block);
  return EFI_SUCCESS;
}

}  // extern "C"
