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
