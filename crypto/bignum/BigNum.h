// Big numbers: unsigned integers held as vectors of 32-bit words, least
// significant word first, with a length in words. A vector may carry zero
// words above its significant length; every routine ignores them, so a value
// may be passed with any length not less than its significant length.
#pragma once

#include "support/Base.h"

// A big number of fixed length, such as an RSA modulus.
struct BIG_NUM {
  UINT32 WordCount;  // number of words at Words
  UINT32 *Words;     // least significant word first
};
static_assert(sizeof(BIG_NUM) == 8);
static_assert(OFFSET_OF(BIG_NUM, WordCount) == 0);
static_assert(OFFSET_OF(BIG_NUM, Words) == 4);

// The bytes of a working block of Words 32-bit words, computed in 64 bits
// from word counts that may come from outside, in *Bytes. Returns false,
// *Bytes unwritten, when they do not fit in UINTN (Words above 2^30 - 1): a
// pool request is then refused rather than made for a size that wrapped.
[[nodiscard]] inline bool BigNumBlockBytes(UINT64 Words, UINTN *Bytes) {
  constexpr UINT64 MOST_WORDS = static_cast<UINTN>(-1) / 4;
  if (Words > MOST_WORDS) {
    return false;
  }
  *Bytes = static_cast<UINTN>(Words) * 4;
  return true;
}
