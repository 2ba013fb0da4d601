// The SHA-256 compression on the x86 SHA extensions. Built with -msha
// -msse4.1 and entered only when CPUID reports both, after
// HashCpuHasShaExtensions().
#include <immintrin.h>

#include "crypto/hash/HashBuffering.h"
#include "crypto/hash/ShaExtensions.h"

namespace {

// W(j), the message words 4j to 4j+3, from the four groups before it:
// Message[j % 4] holds W(j-4) and is replaced.
template <UINT32 J>
inline VOID Sha256Schedule(__m128i (&Message)[4]) {
  const __m128i Previous = Message[(J + 3) % 4];
  __m128i Next = _mm_sha256msg1_epu32(Message[J % 4], Message[(J + 1) % 4]);
  Next = _mm_add_epi32(Next, _mm_alignr_epi8(Previous, Message[(J + 2) % 4], 4));
  Message[J % 4] = _mm_sha256msg2_epu32(Next, Previous);
}

// Rounds 4j to 4j+3 on the state halves ABEF and CDGH, then those after them.
template <UINT32 J>
inline VOID Sha256Quads(__m128i &Abef, __m128i &Cdgh, __m128i (&Message)[4]) {
  if constexpr (J >= 4) {
    Sha256Schedule<J>(Message);
  }
  __m128i KW =
      _mm_add_epi32(Message[J % 4], _mm_load_si128(reinterpret_cast<const __m128i *>(Sha256RoundConstants) + J));
  Cdgh = _mm_sha256rnds2_epu32(Cdgh, Abef, KW);
  KW = _mm_shuffle_epi32(KW, 0x0E);
  Abef = _mm_sha256rnds2_epu32(Abef, Cdgh, KW);
  if constexpr (J < 15) {
    Sha256Quads<J + 1>(Abef, Cdgh, Message);
  }
}

}  // namespace

extern "C" {

VOID Sha256BlocksShaExtensions(SHA256_CONTEXT *Context, const UINT8 *Data, UINTN Count) {
  // Big-endian words: reverse the bytes of each 32-bit lane.
  const __m128i ByteSwap = _mm_set_epi64x(0x0C0D0E0F08090A0BLL, 0x0405060700010203LL);
  __m128i *const State = reinterpret_cast<__m128i *>(Context->State);

  // The instructions keep the state as ABEF and CDGH (each lane list from the
  // most significant lane down): regroup H0..H7.
  const __m128i Dcba = _mm_loadu_si128(State);
  const __m128i Hgfe = _mm_loadu_si128(State + 1);
  const __m128i Cdab = _mm_shuffle_epi32(Dcba, 0xB1);
  const __m128i Efgh = _mm_shuffle_epi32(Hgfe, 0x1B);
  __m128i Abef = _mm_alignr_epi8(Cdab, Efgh, 8);
  __m128i Cdgh = _mm_blend_epi16(Efgh, Cdab, 0xF0);

  // The block in Buffer first, then each block at Data where it lies.
  const __m128i *Block = reinterpret_cast<const __m128i *>(Context->Buffer);
  for (;;) {
    // The state from before the block waits in memory: 32-bit code has eight
    // xmm registers, and left to itself the compiler spills the running state
    // instead, which puts a store and a load into every block's chain.
    __m128i Before[2] = {Abef, Cdgh};
    __asm__("" : "+m"(Before));
    __m128i Message[4];
    Message[0] = _mm_shuffle_epi8(_mm_loadu_si128(Block), ByteSwap);
    Message[1] = _mm_shuffle_epi8(_mm_loadu_si128(Block + 1), ByteSwap);
    Message[2] = _mm_shuffle_epi8(_mm_loadu_si128(Block + 2), ByteSwap);
    Message[3] = _mm_shuffle_epi8(_mm_loadu_si128(Block + 3), ByteSwap);
    Sha256Quads<0>(Abef, Cdgh, Message);
    Abef = _mm_add_epi32(Abef, Before[0]);
    Cdgh = _mm_add_epi32(Cdgh, Before[1]);
    if (Count == 0) {
      break;
    }
    Block = reinterpret_cast<const __m128i *>(Data);
    Data += SHA256_BLOCK_SIZE;
    Count--;
  }

  // Back from ABEF and CDGH to H0..H7.
  const __m128i Feba = _mm_shuffle_epi32(Abef, 0x1B);
  const __m128i Dchg = _mm_shuffle_epi32(Cdgh, 0xB1);
  _mm_storeu_si128(State, _mm_blend_epi16(Feba, Dchg, 0xF0));
  _mm_storeu_si128(State + 1, _mm_alignr_epi8(Dchg, Feba, 8));
}

}  // extern "C"
