// The SHA-1 compression on the x86 SHA extensions. Built with -msha -msse4.1
// and entered only when CPUID reports both, after HashCpuHasShaExtensions().
#include <immintrin.h>

#include "crypto/hash/HashBuffering.h"
#include "crypto/hash/ShaExtensions.h"

namespace {

// Rounds 4j to 4j+3, then those after them. Message[j % 4] holds W(j-4) and
// is replaced by W(j), the message words 4j to 4j+3. Before group j, Abcd
// holds a..d and E0 the e of group j-1's input (group 0: e plus W(0)).
template <UINT32 J>
inline VOID Sha1Quads(__m128i &Abcd, __m128i &E, __m128i (&Message)[4]) {
  if constexpr (J >= 4) {
    const __m128i Mixed = _mm_xor_si128(_mm_sha1msg1_epu32(Message[J % 4], Message[(J + 1) % 4]), Message[(J + 2) % 4]);
    Message[J % 4] = _mm_sha1msg2_epu32(Mixed, Message[(J + 3) % 4]);
  }
  // e for this group: the rounds before it rotated a (now in Abcd's previous
  // value, kept in E) into place; sha1nexte rotates it and adds W(j).
  const __m128i Input = J == 0 ? _mm_add_epi32(E, Message[0]) : _mm_sha1nexte_epu32(E, Message[J % 4]);
  E = Abcd;
  Abcd = _mm_sha1rnds4_epu32(Abcd, Input, J / 5);
  if constexpr (J < 19) {
    Sha1Quads<J + 1>(Abcd, E, Message);
  }
}

}  // namespace

extern "C" {

VOID Sha1BlocksShaExtensions(SHA1_CONTEXT *Context, const UINT8 *Data, UINTN Count) {
  // Big-endian words, and a first in the most significant lane: reverse all 16 bytes.
  const __m128i Reverse = _mm_set_epi64x(0x0001020304050607LL, 0x08090A0B0C0D0E0FLL);
  const __m128i *const Buffer = reinterpret_cast<const __m128i *>(Context->Buffer);
  const UINT8 *Next = Data;

  __m128i Abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(Context->State)), 0x1B);
  __m128i E = _mm_set_epi32(static_cast<INT32>(Context->State[4]), 0, 0, 0);

  for (;;) {
    const __m128i AbcdBefore = Abcd;
    const __m128i EBefore = E;
    __m128i Message[4];
    for (UINT32 Index = 0; Index < 4; Index++) {
      Message[Index] = _mm_shuffle_epi8(_mm_loadu_si128(Buffer + Index), Reverse);
    }
    Sha1Quads<0>(Abcd, E, Message);
    // After the last group E holds the a that the last four rounds started
    // from; sha1nexte turns it into the final e and adds the e of before.
    E = _mm_sha1nexte_epu32(E, EBefore);
    Abcd = _mm_add_epi32(Abcd, AbcdBefore);
    if (Count == 0) {
      break;
    }
    hash::CopyBlock<SHA1_BLOCK_SIZE>(Context->Buffer, Next);
    Next += SHA1_BLOCK_SIZE;
    Count--;
  }

  _mm_storeu_si128(reinterpret_cast<__m128i *>(Context->State), _mm_shuffle_epi32(Abcd, 0x1B));
  Context->State[4] = static_cast<UINT32>(_mm_extract_epi32(E, 3));
}

}  // extern "C"
