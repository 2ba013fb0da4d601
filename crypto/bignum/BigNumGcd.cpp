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
  const UINTN BlockWords = ASig + BSig + L + 2 * L + 3 * 2 * L;
  UINT32 *Block = static_cast<UINT32 *>(PoolAlloc(PeiServices, BlockWords * 4));
  if (Block == nullptr && BlockWords != 0) {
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
  ZeroWords(Y0, 2 * L);
  ZeroWords(Y1, 2 * L);
  if (L != 0) {
    Y0[0] = 1;
  }
  // Invariant: Dividend = Y0 * A and Divisor = Y1 * A (mod B), with Y0, Y1 < B.
  while (BigNumSignificantWords(Divisor, DivisorWords) != 0) {
    BigNumDivide(Dividend, DividendWords, Divisor, DivisorWords, Quotient, L);
    if (Coefficient != nullptr) {
      // New coefficient (Y0 - q * Y1) mod B. After the first step the
      // dividend is at most B, so q * Y1 < 2^(32 * 2L). The reduction's
      // quotient is discarded: it is not stored at all, which keeps it out of
      // the quotient area, too small for it when A is not longer than B.
      CopyWords(Spare, Y0, 2 * L);
      ZeroWords(Product, 2 * L);
      BigNumMulAdd(Quotient, L, Y1, 2 * L, Product, 2 * L);
      BigNumDivide(Product, 2 * L, B, BSig, nullptr, 0);
      if (BigNumSub(Spare, 2 * L, Product, 2 * L) != 0) {
        (VOID) BigNumAdd(Spare, 2 * L, B, BSig);
      }
      UINT32 *Next = Spare;
      Spare = Y0;
      Y0 = Y1;
      Y1 = Next;
    }
    // The old divisor divides next; the remainder, left in the dividend's
    // storage, becomes the divisor.
    UINT32 *Remainder = Dividend;
    const UINT32 RemainderWords = DividendWords;
    Dividend = Divisor;
    DividendWords = DivisorWords;
    Divisor = Remainder;
    DivisorWords = RemainderWords;
  }
  if (Gcd != nullptr) {
    ZeroWords(Gcd, GcdWords);
    (VOID) BigNumAdd(Gcd, GcdWords, Dividend, DividendWords);
  }
  if (Coefficient != nullptr) {
    ZeroWords(Coefficient, CoefficientWords);
    (VOID) BigNumAdd(Coefficient, CoefficientWords, Y0, 2 * L);
  }
  PoolFree(Block);
  return EFI_SUCCESS;
}

}  // extern "C"
