// The SHA-1 compression on the x86 SHA extensions. Built with -msha -msse4.1
// and entered only when CPUID reports both, after HashCpuHasShaExtensions().
//
// The block loop is one inline-assembly body with its registers chosen by
// hand, the same code in both builds. The time per block is that of the
// twenty sha1rnds4 in a row, each waiting for the one before, and the add of
// the state from before the block; anything else on that chain adds to every
// block. Here a..d stays in one register that each sha1rnds4 updates in place,
// and the copy that the next group's e comes from branches off the chain. The
// same rounds written with intrinsics need more than the eight xmm registers
// of 32-bit code, and g++ put a register copy on the chain in each group and
// took the next block's words through the stack: 0.6 to 0.9 % slower at
// 16 MiB on AMD Zen 4, below OpenSSL there. The next block's words are loaded
// after the rounds, as out-of-order execution runs the loads long before the
// chain needs them: loading them during the last groups, prefetching, or
// keeping the state from before the block in a register measured no faster.
#include <immintrin.h>

#include "crypto/hash/HashBuffering.h"
#include "crypto/hash/ShaExtensions.h"

namespace {

// Reverses the 16 bytes of a register: the message words become big-endian
// and the first of each four lands in the most significant lane, as the
// instructions take them.
alignas(16) const UINT8 SHA1_BYTE_REVERSE[16] = {15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0};

}  // namespace

// The registers: a..d in ABCD; E0 and E1 take turns as the group's e input
// and as the a..d that the next group derives its e from; W0..W3 hold
// the message groups, W(j) in W(j mod 4); REVERSE holds SHA1_BYTE_REVERSE.
#define SHA1_ABCD "%%xmm0"
#define SHA1_E0 "%%xmm1"
#define SHA1_E1 "%%xmm2"
#define SHA1_W0 "%%xmm3"
#define SHA1_W1 "%%xmm4"
#define SHA1_W2 "%%xmm5"
#define SHA1_W3 "%%xmm6"
#define SHA1_REVERSE "%%xmm7"

// Rounds 4j to 4j+3. EIn holds, for group 0, e in its top lane, and for a
// later group the a..d that the group before began with: four rounds on, e is
// that a rotated left by 30, which sha1nexte computes and adds to W. EOut
// takes a..d as this group begins, for the next group's sha1nexte. F picks
// the round function and constant (j / 5).
// clang-format off
#define SHA1_QUAD(Add, EIn, EOut, W, F)             \
  Add " " W ", " EIn "\n\t"                         \
  "movdqa " SHA1_ABCD ", " EOut "\n\t"              \
  "sha1rnds4 $" F ", " EIn ", " SHA1_ABCD "\n\t"

// W(j) from the four groups before it: Older holds W(j-4) and is replaced.
#define SHA1_SCHEDULE(Older, Old, Recent, Last)     \
  "sha1msg1 " Old ", " Older "\n\t"                 \
  "pxor " Recent ", " Older "\n\t"                  \
  "sha1msg2 " Last ", " Older "\n\t"

// Groups 4k to 4k+3 for k from 1 on, each after its message words.
#define SHA1_FOUR_QUADS(F0, F1, F2, F3)                       \
  SHA1_SCHEDULE(SHA1_W0, SHA1_W1, SHA1_W2, SHA1_W3)           \
  SHA1_QUAD("sha1nexte", SHA1_E0, SHA1_E1, SHA1_W0, F0)       \
  SHA1_SCHEDULE(SHA1_W1, SHA1_W2, SHA1_W3, SHA1_W0)           \
  SHA1_QUAD("sha1nexte", SHA1_E1, SHA1_E0, SHA1_W1, F1)       \
  SHA1_SCHEDULE(SHA1_W2, SHA1_W3, SHA1_W0, SHA1_W1)           \
  SHA1_QUAD("sha1nexte", SHA1_E0, SHA1_E1, SHA1_W2, F2)       \
  SHA1_SCHEDULE(SHA1_W3, SHA1_W0, SHA1_W1, SHA1_W2)           \
  SHA1_QUAD("sha1nexte", SHA1_E1, SHA1_E0, SHA1_W3, F3)

// The 16 bytes at Offset from Base into W, as the instructions take them.
#define SHA1_LOAD(Offset, Base, W)                  \
  "movdqu " Offset "(" Base "), " W "\n\t"          \
  "pshufb " SHA1_REVERSE ", " W "\n\t"
// clang-format on

extern "C" {

VOID Sha1BlocksShaExtensions(SHA1_CONTEXT *Context, const UINT8 *Data, UINTN Count) {
  static_assert(OFFSET_OF(SHA1_CONTEXT, State) == 16 && OFFSET_OF(SHA1_CONTEXT, Buffer) == 36);
  // The state from before the block waits in memory, off the chain: its
  // load is done long before the last round needs it.
  __m128i BeforeAbcd;
  __m128i BeforeE;
  __asm__ volatile(
      "movdqa %[Reverse], " SHA1_REVERSE "\n\t"
      "movdqu 16(%[Context]), " SHA1_ABCD "\n\t"
      "pshufd $0x1B, " SHA1_ABCD ", " SHA1_ABCD "\n\t"
      "movd 32(%[Context]), " SHA1_E0 "\n\t"
      "pslldq $12, " SHA1_E0 "\n\t"
      // The block in Buffer first, then each block at Data where it lies.
      SHA1_LOAD("36", "%[Context]", SHA1_W0) SHA1_LOAD("52", "%[Context]", SHA1_W1)
      SHA1_LOAD("68", "%[Context]", SHA1_W2) SHA1_LOAD("84", "%[Context]", SHA1_W3)
      "1:\n\t"
      "movdqa " SHA1_ABCD ", %[BeforeAbcd]\n\t"
      "movdqa " SHA1_E0 ", %[BeforeE]\n\t"
      SHA1_QUAD("paddd", SHA1_E0, SHA1_E1, SHA1_W0, "0")
      SHA1_QUAD("sha1nexte", SHA1_E1, SHA1_E0, SHA1_W1, "0")
      SHA1_QUAD("sha1nexte", SHA1_E0, SHA1_E1, SHA1_W2, "0")
      SHA1_QUAD("sha1nexte", SHA1_E1, SHA1_E0, SHA1_W3, "0")
      SHA1_FOUR_QUADS("0", "1", "1", "1")
      SHA1_FOUR_QUADS("1", "1", "2", "2")
      SHA1_FOUR_QUADS("2", "2", "2", "3")
      SHA1_FOUR_QUADS("3", "3", "3", "3")
      // E0 holds the a that the last four rounds began with: sha1nexte turns
      // it into the final e and adds the e of before.
      "sha1nexte %[BeforeE], " SHA1_E0 "\n\t"
      "paddd %[BeforeAbcd], " SHA1_ABCD "\n\t"
      "subl $1, %[Count]\n\t"
      "jc 2f\n\t"
      SHA1_LOAD("0", "%[Data]", SHA1_W0) SHA1_LOAD("16", "%[Data]", SHA1_W1)
      SHA1_LOAD("32", "%[Data]", SHA1_W2) SHA1_LOAD("48", "%[Data]", SHA1_W3)
      "addl $64, %[Data]\n\t"
      "jmp 1b\n"
      "2:\n\t"
      "pshufd $0x1B, " SHA1_ABCD ", " SHA1_ABCD "\n\t"
      "movdqu " SHA1_ABCD ", 16(%[Context])\n\t"
      "pextrd $3, " SHA1_E0 ", 32(%[Context])\n\t"
      : [Data] "+r"(Data), [Count] "+r"(Count), [BeforeAbcd] "=m"(BeforeAbcd), [BeforeE] "=m"(BeforeE)
      : [Context] "r"(Context), [Reverse] "m"(SHA1_BYTE_REVERSE)
      : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "memory", "cc");
}

}  // extern "C"
