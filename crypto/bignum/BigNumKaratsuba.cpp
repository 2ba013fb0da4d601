#include "crypto/bignum/BigNumKaratsuba.h"

#include "crypto/bignum/BigNumMultiply.h"
#include "crypto/bignum/BigNumWords.h"
#include "support/Memory.h"
#include "support/Pool.h"

extern "C" {

VOID BigNumKaratsubaSquare(const UINT32 *A, UINT32 Words, UINT32 *R, UINT32 *Workspace) {
  const UINT32 N = Words;
  if (N <= KARATSUBA_THRESHOLD) {
    BigNumSquare(A, N, R, 2 * N);
    return;
  }
  // A = A_hi * 2^(32L) + A_lo, the low half the longer one when N is odd.
  const UINT32 H = N / 2;
  const UINT32 L = N - H;
  const UINT32 *Low = A;
  const UINT32 *High = A + L;
  UINT32 *W = Workspace;
  // D = |A_lo - A_hi|, L words, in W[2L] to W[3L - 1].
  UINT32 *Difference = W + 2 * L;
  if (BigNumCompare(Low, L, High, H) >= 0) {
    CopyWords(Difference, Low, L);
    (VOID) BigNumSub(Difference, L, High, H);
  } else {
    CopyWords(Difference, High, H);
    if (L > H) {
      Difference[H] = 0;
    }
    (VOID) BigNumSub(Difference, L, Low, L);
  }
  UINT32 *Deeper = W + 4 * L + 1;
  BigNumKaratsubaSquare(Difference, L, W, Deeper);    // D^2 in W[0] to W[2L - 1]
  BigNumKaratsubaSquare(Low, L, R, Deeper);           // A_lo^2 in R[0] to R[2L - 1]
  BigNumKaratsubaSquare(High, H, R + 2 * L, Deeper);  // A_hi^2 in R[2L] to R[2N - 1]
  // Middle term A_lo^2 + A_hi^2 - D^2 = 2 * A_lo * A_hi < 2^(64L + 1), in the
  // 2L + 1 words W[2L] to W[4L]; D is no longer needed.
  UINT32 *Middle = W + 2 * L;
  CopyWords(Middle, R, 2 * L);
  Middle[2 * L] = 0;
  (VOID) BigNumAdd(Middle, 2 * L + 1, R + 2 * L, 2 * H);
  (VOID) BigNumSub(Middle, 2 * L + 1, W, 2 * L);
  // A^2 = A_lo^2 + 2 * A_lo * A_hi * 2^(32L) + A_hi^2 * 2^(64L) < 2^(64N).
  (VOID) BigNumAdd(R + L, L + 2 * H, Middle, 2 * L + 1);
}

EFI_STATUS BigNumSquareAdd(EFI_PEI_SERVICES **PeiServices, const UINT32 *A, UINT32 AWords, UINT32 *R, UINT32 RWords) {
  const UINT32 N = BigNumSignificantWords(A, AWords);
  if (N == 0) {
    return EFI_SUCCESS;  // nothing to add
  }
  // 2N words for the square, 6N for the workspace.
  UINTN BlockBytes;
  if (!BigNumBlockBytes(static_cast<UINT64>(N) * 8, &BlockBytes)) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINT32 *Block = static_cast<UINT32 *>(PoolAlloc(PeiServices, BlockBytes));
  if (Block == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  BigNumKaratsubaSquare(A, N, Block, Block + 2 * N);
  (VOID) BigNumAdd(R, RWords, Block, 2 * N);
  PoolFree(Block);
  return EFI_SUCCESS;
}

}  // extern "C"
