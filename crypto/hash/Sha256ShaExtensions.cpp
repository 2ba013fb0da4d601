// The SHA-256 compression on the x86 SHA extensions. Built with -msha
// -msse4.1 and entered only when CPUID reports both, after
// HashCpuHasShaExtensions().
//
// The block loop is one inline-assembly body with its registers chosen by
// hand, the same code in both builds. The time per block is that of the
// thirty-two sha256rnds2 in a row, each waiting for the one before, and the
// add of the state from before the block; anything else on that chain adds to
// every block. Here ABEF and CDGH each stay in one register that the rounds
// update in place, the message schedule works beside the chain in the four
// message registers and xmm0, and the state from before the block waits in
// memory.
#include <immintrin.h>

#include "crypto/hash/HashBuffering.h"
#include "crypto/hash/ShaExtensions.h"

namespace {

// Reverses the bytes of each 32-bit lane: the message words become
// big-endian.
alignas(16) const UINT8 SHA256_BYTE_SWAP[16] = {3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12};

}  // namespace

// The registers: KW in xmm0, as sha256rnds2 takes it, and the schedule's
// scratch between rounds; the state halves in ABEF and CDGH; W0..W3 hold the
// message groups, W(j) in W(j mod 4); SWAP holds SHA256_BYTE_SWAP.
#define SHA256_KW "%%xmm0"
#define SHA256_ABEF "%%xmm1"
#define SHA256_CDGH "%%xmm2"
#define SHA256_W0 "%%xmm3"
#define SHA256_W1 "%%xmm4"
#define SHA256_W2 "%%xmm5"
#define SHA256_W3 "%%xmm6"
#define SHA256_SWAP "%%xmm7"

// clang-format off
// Rounds 4j to 4j+3 with the message words in W; Offset is 16 j, where the
// round constants for them lie.
#define SHA256_QUAD(W, Offset)                                      \
  "movdqa " W ", " SHA256_KW "\n\t"                                 \
  "paddd " Offset "(%[Constants]), " SHA256_KW "\n\t"               \
  "sha256rnds2 " SHA256_KW ", " SHA256_ABEF ", " SHA256_CDGH "\n\t" \
  "pshufd $0x0E, " SHA256_KW ", " SHA256_KW "\n\t"                  \
  "sha256rnds2 " SHA256_KW ", " SHA256_CDGH ", " SHA256_ABEF "\n\t"

// W(j) from the four groups before it: Older holds W(j-4) and is replaced.
#define SHA256_SCHEDULE(Older, Old, Recent, Last)                   \
  "sha256msg1 " Old ", " Older "\n\t"                               \
  "movdqa " Last ", " SHA256_KW "\n\t"                              \
  "palignr $4, " Recent ", " SHA256_KW "\n\t"                       \
  "paddd " SHA256_KW ", " Older "\n\t"                              \
  "sha256msg2 " Last ", " Older "\n\t"

// Groups 4k to 4k+3 for k from 1 on, each after its message words; Offset0
// to Offset3 are 16 times their numbers.
#define SHA256_FOUR_QUADS(Offset0, Offset1, Offset2, Offset3)             \
  SHA256_SCHEDULE(SHA256_W0, SHA256_W1, SHA256_W2, SHA256_W3)             \
  SHA256_QUAD(SHA256_W0, Offset0)                                         \
  SHA256_SCHEDULE(SHA256_W1, SHA256_W2, SHA256_W3, SHA256_W0)             \
  SHA256_QUAD(SHA256_W1, Offset1)                                         \
  SHA256_SCHEDULE(SHA256_W2, SHA256_W3, SHA256_W0, SHA256_W1)             \
  SHA256_QUAD(SHA256_W2, Offset2)                                         \
  SHA256_SCHEDULE(SHA256_W3, SHA256_W0, SHA256_W1, SHA256_W2)             \
  SHA256_QUAD(SHA256_W3, Offset3)

// The 16 bytes at Offset from Base into W, as the instructions take them.
#define SHA256_LOAD(Offset, Base, W)                                \
  "movdqu " Offset "(" Base "), " W "\n\t"                          \
  "pshufb " SHA256_SWAP ", " W "\n\t"
// clang-format on

extern "C" {

VOID Sha256BlocksShaExtensions(SHA256_CONTEXT *Context, const UINT8 *Data, UINTN Count) {
  static_assert(OFFSET_OF(SHA256_CONTEXT, State) == 16 && OFFSET_OF(SHA256_CONTEXT, Buffer) == 48);
  // The state from before the block waits in memory, off the chain: its
  // load is done long before the last round needs it.
  __m128i BeforeAbef;
  __m128i BeforeCdgh;
  __asm__ volatile(
      "movdqa %[Swap], " SHA256_SWAP "\n\t"
      // The instructions keep the state as ABEF and CDGH (each lane list from
      // the most significant lane down): regroup H0..H7.
      "movdqu 16(%[Context]), " SHA256_ABEF "\n\t"
      "movdqu 32(%[Context]), " SHA256_CDGH "\n\t"
      "pshufd $0xB1, " SHA256_ABEF ", " SHA256_ABEF "\n\t"
      "pshufd $0x1B, " SHA256_CDGH ", " SHA256_CDGH "\n\t"
      "movdqa " SHA256_ABEF ", " SHA256_KW "\n\t"
      "palignr $8, " SHA256_CDGH ", " SHA256_ABEF "\n\t"
      "pblendw $0xF0, " SHA256_KW ", " SHA256_CDGH "\n\t"
      // The block in Buffer first, then each block at Data where it lies.
      SHA256_LOAD("48", "%[Context]", SHA256_W0) SHA256_LOAD("64", "%[Context]", SHA256_W1)
      SHA256_LOAD("80", "%[Context]", SHA256_W2) SHA256_LOAD("96", "%[Context]", SHA256_W3)
      "1:\n\t"
      "movdqa " SHA256_ABEF ", %[BeforeAbef]\n\t"
      "movdqa " SHA256_CDGH ", %[BeforeCdgh]\n\t"
      SHA256_QUAD(SHA256_W0, "0")
      SHA256_QUAD(SHA256_W1, "16")
      SHA256_QUAD(SHA256_W2, "32")
      SHA256_QUAD(SHA256_W3, "48")
      SHA256_FOUR_QUADS("64", "80", "96", "112")
      SHA256_FOUR_QUADS("128", "144", "160", "176")
      SHA256_FOUR_QUADS("192", "208", "224", "240")
      "paddd %[BeforeAbef], " SHA256_ABEF "\n\t"
      "paddd %[BeforeCdgh], " SHA256_CDGH "\n\t"
      "subl $1, %[Count]\n\t"
      "jc 2f\n\t"
      SHA256_LOAD("0", "%[Data]", SHA256_W0) SHA256_LOAD("16", "%[Data]", SHA256_W1)
      SHA256_LOAD("32", "%[Data]", SHA256_W2) SHA256_LOAD("48", "%[Data]", SHA256_W3)
      "addl $64, %[Data]\n\t"
      "jmp 1b\n"
      "2:\n\t"
      // Back from ABEF and CDGH to H0..H7.
      "pshufd $0x1B, " SHA256_ABEF ", " SHA256_ABEF "\n\t"
      "pshufd $0xB1, " SHA256_CDGH ", " SHA256_CDGH "\n\t"
      "movdqa " SHA256_ABEF ", " SHA256_KW "\n\t"
      "pblendw $0xF0, " SHA256_CDGH ", " SHA256_KW "\n\t"
      "palignr $8, " SHA256_ABEF ", " SHA256_CDGH "\n\t"
      "movdqu " SHA256_KW ", 16(%[Context])\n\t"
      "movdqu " SHA256_CDGH ", 32(%[Context])\n\t"
      : [Data] "+r"(Data), [Count] "+r"(Count), [BeforeAbef] "=m"(BeforeAbef), [BeforeCdgh] "=m"(BeforeCdgh)
      : [Context] "r"(Context), [Constants] "r"(Sha256RoundConstants), [Swap] "m"(SHA256_BYTE_SWAP)
      : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "memory", "cc");
}

}  // extern "C"
