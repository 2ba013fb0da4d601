// The SHA-1 compression on the x86 SHA extensions. Built with -msha -msse4.1
// and entered only when CPUID reports both, after HashCpuHasShaExtensions().
#include <immintrin.h>

#include "crypto/hash/HashBuffering.h"
#include "crypto/hash/ShaExtensions.h"

namespace {

// Rounds 4j to 4j+3, then those after them. Message[j % 4] holds W(j-4) and
// is replaced by W(j), the message words 4j to 4j+3. Abcd holds a..d. For
// group 0, E holds e in its top lane; for a later group, E holds the a..d
// that the group before began with: four rounds on, e is that a rotated
// left by 30, which sha1nexte computes and adds to W(j).
template <UINT32 J>
inline VOID Sha1Quads(__m128i &Abcd, __m128i &E, __m128i (&Message)[4]) {
  if constexpr (J >= 4) {
    const __m128i Mixed = _mm_xor_si128(_mm_sha1msg1_epu32(Message[J % 4], Message[(J + 1) % 4]), Message[(J + 2) % 4]);
    Message[J % 4] = _mm_sha1msg2_epu32(Mixed, Message[(J + 3) % 4]);
  }
  const __m128i Input = J == 0 ? _mm_add_epi32(E, Message[0]) : _mm_sha1nexte_epu32(E, Message[J % 4]);
  E = Abcd;
  Abcd = _mm_sha1rnds4_epu32(Abcd, Input, J / 5);
  if constexpr (J < 19) {
    Sha1Quads<J + 1>(Abcd, E, Message);
  }
}

// The 64 bytes at Block as the instructions take them: big-endian words,
// the first of each four in the most significant lane.
inline VOID LoadMessage(__m128i (&Message)[4], const UINT8 *Block) {
  const __m128i Reverse = _mm_set_epi64x(0x0001020304050607LL, 0x08090A0B0C0D0E0FLL);
#pragma GCC unroll 4
  for (UINT32 Index = 0; Index < 4; Index++) {
    Message[Index] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(Block) + Index), Reverse);
  }
}

}  // namespace

extern "C" {

VOID Sha1BlocksShaExtensions(SHA1_CONTEXT *Context, const UINT8 *Data, UINTN Count) {
  __m128i Abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(Context->State)), 0x1B);
  __m128i E = _mm_set_epi32(static_cast<INT32>(Context->State[4]), 0, 0, 0);
  __m128i Message[4];
  LoadMessage(Message, Context->Buffer);
  for (;;) {
    // The state from before the block waits in memory: 32-bit code has eight
    // xmm registers, and left to itself the compiler spills the running state
    // instead, which puts a store and a load into every block's chain.
    __m128i Before[2] = {Abcd, E};
    __asm__("" : "+m"(Before));
    __m128i Current[4] = {Message[0], Message[1], Message[2], Message[3]};
    // The next block, read where it lies, is loaded now, so that its words
    // are ready when the rounds reach it.
    if (Count != 0) {
      LoadMessage(Message, Data);
      Data += SHA1_BLOCK_SIZE;
    }
    Sha1Quads<0>(Abcd, E, Current);
    // After the last group E holds the a that the last four rounds started
    // from; sha1nexte turns it into the final e and adds the e of before.
    E = _mm_sha1nexte_epu32(E, Before[1]);
    Abcd = _mm_add_epi32(Abcd, Before[0]);
    if (Count == 0) {
      break;
    }
    Count--;
  }
  _mm_storeu_si128(reinterpret_cast<__m128i *>(Context->State), _mm_shuffle_epi32(Abcd, 0x1B));
  Context->State[4] = static_cast<UINT32>(_mm_extract_epi32(E, 3));
}

}  // extern "C"
