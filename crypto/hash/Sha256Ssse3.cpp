// The SHA-256 compression for processors with SSSE3 and without the SHA
// extensions. The rounds run in the general registers; the message schedule
// runs beside them in the xmm registers, four words at a time, with SSSE3's
// byte shuffle for the big-endian loads. Entered only when CPUID reports
// SSSE3 (HashCpuHasSsse3()).
//
// Written in assembly because 32-bit x86 has seven general registers and a
// round needs six at once: compiled code spills working words in every round,
// and cannot keep the vector schedule and the scalar rounds apart in its
// register choice while interleaving them, which is where the speed is (the
// rounds are a chain of dependent operations; the schedule fills the
// execution units the chain leaves idle).
#include "crypto/hash/ShaExtensions.h"

extern "C" {

// The compression of the block at Buffer into State, then, for each of Count
// blocks at Data, the block copied into Buffer and compressed (in assembly
// below). Constants: the 64 round constants; Masks: SHA256_SSSE3_MASKS. Both
// 16-byte aligned.
VOID Sha256Ssse3Compress(UINT32 *State, UINT8 *Buffer, const UINT8 *Data, UINTN Count, const UINT32 *Constants,
                         const UINT8 *Masks);

}  // extern "C"

namespace {

// The byte shuffles of the schedule (a 0x80 byte clears its lane byte): the
// byte swap of each 32-bit lane (the big-endian load); lanes 0 and 2 moved to
// lanes 0 and 1 with the upper half cleared; and lanes 0 and 2 moved to lanes
// 2 and 3 with the lower half cleared.
alignas(16) constexpr UINT8 SHA256_SSSE3_MASKS[48] = {
    0x03, 0x02, 0x01, 0x00, 0x07, 0x06, 0x05, 0x04, 0x0B, 0x0A, 0x09, 0x08, 0x0F, 0x0E, 0x0D, 0x0C,
    0x00, 0x01, 0x02, 0x03, 0x08, 0x09, 0x0A, 0x0B, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00, 0x01, 0x02, 0x03, 0x08, 0x09, 0x0A, 0x0B};

}  // namespace

extern "C" {

VOID Sha256BlocksSsse3(SHA256_CONTEXT *Context, const UINT8 *Data, UINTN Count) {
  Sha256Ssse3Compress(Context->State, Context->Buffer, Data, Count, Sha256RoundConstants, SHA256_SSSE3_MASKS);
}

}  // extern "C"

// ---- The rounds --------------------------------------------------------------
//
// e and a stay in registers (e in ESI, a in EAX or EBX); the eight working
// words live in a ring of stack slots that the rounds walk by address, so no
// word moves between rounds: round t writes the new e over d's slot and the
// new a over h's slot, and slot i holds word (i + t) mod 8 of a..h. Eight
// rounds per pass bring the ring back round.
//
// Registers: ESI e, EDI the Σ term being built, EBP the byte offset of the
// pass in the schedule (32 per pass); A and T (EAX, EBX) a and the new a, X
// and Y (ECX, EDX) a ^ b of this round and of the one before, which is this
// round's b ^ c: Maj(a, b, c) = ((a ^ b) & (b ^ c)) ^ b. A and T swap each
// round, and so do X and Y. Σ1(e) = ror(ror(ror(e, 14) ^ e, 5) ^ e, 6) and
// Σ0(a) = ror(ror(ror(a, 9) ^ a, 11) ^ a, 2), three rotations in one register.
// The new e is d + (h + Ch + W + K) + Σ1(e): the sum without Σ1 is ready
// first, so the chain from e to the next e is Σ1 and one addition.
//
// ---- The schedule ------------------------------------------------------------
//
// XMM0 to XMM3 hold the last sixteen message words, four to a register; each
// step builds W[t..t+3] in XMM7, stores W + K for it sixteen rounds ahead of
// the rounds that read it, and moves the groups down one register (moves the
// processor does by renaming), so that every step is the same code. Per lane,
// W[t] = σ1(W[t-2]) + W[t-7] + σ0(W[t-15]) + W[t-16]. In σ0 (rotations by 7
// and 18, shift by 3) the halves of a rotation are disjoint bits, so all five
// shifted copies combine by XOR. σ1 (rotations by 17 and 19, shift by 10)
// goes two words at a time, each doubled into a 64-bit lane x:x whose right
// shifts by 17 and 19 leave the rotations in its low half; the upper two
// words need the lower two of the same group, so they come second. XMM4 to
// XMM6 are scratch. Each step is cut into four parts, one after each round;
// a pass of eight rounds takes two steps.
//
// In the last two passes the steps compute four groups past the end from
// whatever lies beyond the constants; they land in the spare tail of the
// schedule area and no round reads them.
//
// ---- The frame (16-byte aligned) ---------------------------------------------
//
//   0   the ring of working words          96  the round constants (256 bytes)
//   32  the stack pointer before alignment 352 W + K (256 bytes, 64 spare)
//   36  the blocks left, 40 their address
//   48  the three masks
//
// Above the saved stack pointer: the four saved registers, the return address
// and the arguments (State at +20, Buffer +24, Data +28, Count +32,
// Constants +36, Masks +40).
#if defined(_WIN32)
#define SHA256_SSSE3_SYMBOL_TYPE ".def _Sha256Ssse3Compress; .scl 2; .type 32; .endef\n"
#else
#define SHA256_SSSE3_SYMBOL_TYPE ".hidden Sha256Ssse3Compress\n.type Sha256Ssse3Compress, @function\n"
#endif
#define SHA256_SSSE3_NAME2(Prefix) #Prefix "Sha256Ssse3Compress"
#define SHA256_SSSE3_NAME1(Prefix) SHA256_SSSE3_NAME2(Prefix)
#define SHA256_SSSE3_NAME SHA256_SSSE3_NAME1(__USER_LABEL_PREFIX__)

__asm__(
    ".set SHA256_SSSE3_SAVED_ESP, 32\n"
    ".set SHA256_SSSE3_COUNT, 36\n"
    ".set SHA256_SSSE3_DATA, 40\n"
    ".set SHA256_SSSE3_BYTE_SWAP, 48\n"
    ".set SHA256_SSSE3_TO_LOW, 64\n"
    ".set SHA256_SSSE3_TO_HIGH, 80\n"
    ".set SHA256_SSSE3_K, 96\n"
    ".set SHA256_SSSE3_WK, 352\n"
    ".set SHA256_SSSE3_FRAME, 688\n"  // 672 bytes and up to 12 for the alignment

    // One round; R is its number within the pass (0 to 15).
    ".macro SHA256_SSSE3_ROUND R, A, T, X, Y\n"
    " .set SLOT_B, 4 * ((1 - (\\R)) & 7)\n"
    " .set SLOT_D, 4 * ((3 - (\\R)) & 7)\n"
    " .set SLOT_F, 4 * ((5 - (\\R)) & 7)\n"
    " .set SLOT_G, 4 * ((6 - (\\R)) & 7)\n"
    " .set SLOT_H, 4 * ((7 - (\\R)) & 7)\n"
    " .set SLOT_WK, SHA256_SSSE3_WK + 4 * (\\R)\n"
    " movl %esi, %edi\n"
    " rorl $14, %edi\n"
    " movl SLOT_F(%esp), \\T\n"
    " xorl %esi, %edi\n"
    " xorl SLOT_G(%esp), \\T\n"
    " rorl $5, %edi\n"
    " andl %esi, \\T\n"
    " xorl %esi, %edi\n"
    " xorl SLOT_G(%esp), \\T\n"  // Ch(e, f, g) = g ^ (e & (f ^ g))
    " rorl $6, %edi\n"           // Σ1(e)
    " addl SLOT_H(%esp), \\T\n"
    " addl SLOT_WK(%esp, %ebp), \\T\n"
    " movl SLOT_D(%esp), %esi\n"
    " addl \\T, %esi\n"
    " addl %edi, \\T\n"  // T1 = h + Σ1(e) + Ch(e, f, g) + W + K
    " addl %edi, %esi\n"
    " movl %esi, SLOT_D(%esp)\n"  // the new e = d + T1
    " movl \\A, %edi\n"
    " rorl $9, %edi\n"
    " movl \\A, \\X\n"
    " xorl \\A, %edi\n"
    " xorl SLOT_B(%esp), \\X\n"
    " rorl $11, %edi\n"
    " andl \\X, \\Y\n"
    " xorl \\A, %edi\n"
    " xorl SLOT_B(%esp), \\Y\n"  // Maj(a, b, c)
    " rorl $2, %edi\n"           // Σ0(a)
    " addl \\Y, \\T\n"
    " addl %edi, \\T\n"
    " movl \\T, SLOT_H(%esp)\n"  // the new a = T1 + Σ0(a) + Maj(a, b, c)
    ".endm\n"

    // The four parts of a schedule step. XMM0 to XMM3 hold W[t-16..t-13] to
    // W[t-4..t-1]; W[t..t+3] is built in XMM7, its W + K stored at OFFSET
    // past the pass's place, and the groups move down one register.
    ".macro SHA256_SSSE3_SCHEDULE_1\n"
    " movdqa %xmm1, %xmm5\n"
    " palignr $4, %xmm0, %xmm5\n"  // W[t-15..t-12]
    " movdqa %xmm3, %xmm7\n"
    " palignr $4, %xmm2, %xmm7\n"  // W[t-7..t-4]
    " paddd %xmm0, %xmm7\n"
    " movdqa %xmm5, %xmm4\n"
    " psrld $3, %xmm4\n"
    " movdqa %xmm5, %xmm6\n"
    " psrld $7, %xmm6\n"
    " pxor %xmm6, %xmm4\n"
    ".endm\n"
    ".macro SHA256_SSSE3_SCHEDULE_2\n"
    " psrld $11, %xmm6\n"
    " pxor %xmm6, %xmm4\n"
    " pslld $14, %xmm5\n"
    " pxor %xmm5, %xmm4\n"
    " pslld $11, %xmm5\n"
    " pxor %xmm5, %xmm4\n"  // σ0(W[t-15..t-12])
    " paddd %xmm4, %xmm7\n"
    " pshufd $0xFA, %xmm3, %xmm4\n"  // W[t-2], W[t-2], W[t-1], W[t-1]
    ".endm\n"
    ".macro SHA256_SSSE3_SIGMA1_PAIR MASK\n"
    " movdqa %xmm4, %xmm5\n"
    " psrlq $17, %xmm5\n"
    " movdqa %xmm4, %xmm6\n"
    " psrlq $19, %xmm6\n"
    " pxor %xmm6, %xmm5\n"
    " psrld $10, %xmm4\n"
    " pxor %xmm4, %xmm5\n"
    " pshufb \\MASK(%esp), %xmm5\n"
    ".endm\n"
    ".macro SHA256_SSSE3_SCHEDULE_3\n"
    " SHA256_SSSE3_SIGMA1_PAIR SHA256_SSSE3_TO_LOW\n"
    " paddd %xmm5, %xmm7\n"          // W[t], W[t+1]
    " pshufd $0x50, %xmm7, %xmm4\n"  // W[t], W[t], W[t+1], W[t+1]
    ".endm\n"
    ".macro SHA256_SSSE3_SCHEDULE_4 OFFSET\n"
    " SHA256_SSSE3_SIGMA1_PAIR SHA256_SSSE3_TO_HIGH\n"
    " paddd %xmm5, %xmm7\n"  // W[t+2], W[t+3]
    " .set NEXT_K, SHA256_SSSE3_K + 64 + (\\OFFSET)\n"
    " .set NEXT_WK, SHA256_SSSE3_WK + 64 + (\\OFFSET)\n"
    " movdqa NEXT_K(%esp, %ebp), %xmm4\n"
    " paddd %xmm7, %xmm4\n"
    " movdqa %xmm4, NEXT_WK(%esp, %ebp)\n"
    " movdqa %xmm1, %xmm0\n"
    " movdqa %xmm2, %xmm1\n"
    " movdqa %xmm3, %xmm2\n"
    " movdqa %xmm7, %xmm3\n"
    ".endm\n"

    // Four rounds, with the schedule step of the group four ahead.
    ".macro SHA256_SSSE3_QUAD R\n"
    " SHA256_SSSE3_ROUND \\R, %eax, %ebx, %ecx, %edx\n"
    " SHA256_SSSE3_SCHEDULE_1\n"
    " SHA256_SSSE3_ROUND \\R+1, %ebx, %eax, %edx, %ecx\n"
    " SHA256_SSSE3_SCHEDULE_2\n"
    " SHA256_SSSE3_ROUND \\R+2, %eax, %ebx, %ecx, %edx\n"
    " SHA256_SSSE3_SCHEDULE_3\n"
    " SHA256_SSSE3_ROUND \\R+3, %ebx, %eax, %edx, %ecx\n"
    " SHA256_SSSE3_SCHEDULE_4 4*\\R\n"
    ".endm\n"

    ".text\n"
    ".p2align 4\n"
    ".globl " SHA256_SSSE3_NAME "\n" SHA256_SSSE3_SYMBOL_TYPE SHA256_SSSE3_NAME
    ":\n"
    " pushl %ebp\n"
    " pushl %ebx\n"
    " pushl %esi\n"
    " pushl %edi\n"
    " movl %esp, %eax\n"
    " subl $SHA256_SSSE3_FRAME, %esp\n"
    " andl $-16, %esp\n"
    " movl %eax, SHA256_SSSE3_SAVED_ESP(%esp)\n"
    " movl 28(%eax), %ecx\n"
    " movl %ecx, SHA256_SSSE3_DATA(%esp)\n"
    " movl 32(%eax), %ecx\n"
    " movl %ecx, SHA256_SSSE3_COUNT(%esp)\n"
    " movl 36(%eax), %ecx\n"
    " xorl %edx, %edx\n"
    "4:\n"
    " movdqa (%ecx, %edx), %xmm0\n"
    " movdqa %xmm0, SHA256_SSSE3_K(%esp, %edx)\n"
    " addl $16, %edx\n"
    " cmpl $256, %edx\n"
    " jne 4b\n"
    " movl 40(%eax), %ecx\n"
    " .irp I, 0, 1, 2\n"
    "  movdqa 16 * \\I(%ecx), %xmm0\n"
    "  movdqa %xmm0, SHA256_SSSE3_BYTE_SWAP + 16 * \\I(%esp)\n"
    " .endr\n"

    // One block: W[0..15] from Buffer, W + K for them, the ring from State.
    "2:\n"
    " movl SHA256_SSSE3_SAVED_ESP(%esp), %eax\n"
    " movl 24(%eax), %ecx\n"
    " .irp I, 0, 1, 2, 3\n"
    "  movdqu 16 * \\I(%ecx), %xmm\\I\n"
    "  pshufb SHA256_SSSE3_BYTE_SWAP(%esp), %xmm\\I\n"
    "  movdqa SHA256_SSSE3_K + 16 * \\I(%esp), %xmm4\n"
    "  paddd %xmm\\I, %xmm4\n"
    "  movdqa %xmm4, SHA256_SSSE3_WK + 16 * \\I(%esp)\n"
    " .endr\n"
    " movl 20(%eax), %ecx\n"
    " .irp I, 0, 1, 2, 3, 4, 5, 6, 7\n"
    "  movl 4 * \\I(%ecx), %eax\n"
    "  movl %eax, 4 * \\I(%esp)\n"
    " .endr\n"
    " movl 0(%esp), %eax\n"
    " movl 4(%esp), %edx\n"
    " xorl 8(%esp), %edx\n"
    " movl 16(%esp), %esi\n"
    " xorl %ebp, %ebp\n"

    // Eight passes of eight rounds.
    ".p2align 4\n"
    "1:\n"
    " SHA256_SSSE3_QUAD 0\n"
    " SHA256_SSSE3_QUAD 4\n"
    " addl $32, %ebp\n"
    " cmpl $256, %ebp\n"
    " jne 1b\n"

    // The working words into State; then the next block, if any, into Buffer.
    " movl SHA256_SSSE3_SAVED_ESP(%esp), %eax\n"
    " movl 20(%eax), %ecx\n"
    " .irp I, 0, 1, 2, 3, 4, 5, 6, 7\n"
    "  movl 4 * \\I(%esp), %edx\n"
    "  addl %edx, 4 * \\I(%ecx)\n"
    " .endr\n"
    " movl SHA256_SSSE3_COUNT(%esp), %edx\n"
    " testl %edx, %edx\n"
    " jz 3f\n"
    " decl %edx\n"
    " movl %edx, SHA256_SSSE3_COUNT(%esp)\n"
    " movl SHA256_SSSE3_DATA(%esp), %esi\n"
    " movl 24(%eax), %edi\n"
    " .irp I, 0, 1, 2, 3\n"
    "  movdqu 16 * \\I(%esi), %xmm\\I\n"
    "  movdqu %xmm\\I, 16 * \\I(%edi)\n"
    " .endr\n"
    " addl $64, %esi\n"
    " movl %esi, SHA256_SSSE3_DATA(%esp)\n"
    " jmp 2b\n"

    "3:\n"
    " movl SHA256_SSSE3_SAVED_ESP(%esp), %esp\n"
    " popl %edi\n"
    " popl %esi\n"
    " popl %ebx\n"
    " popl %ebp\n"
    " ret\n"
    ".purgem SHA256_SSSE3_ROUND\n"
    ".purgem SHA256_SSSE3_SCHEDULE_1\n"
    ".purgem SHA256_SSSE3_SCHEDULE_2\n"
    ".purgem SHA256_SSSE3_SIGMA1_PAIR\n"
    ".purgem SHA256_SSSE3_SCHEDULE_3\n"
    ".purgem SHA256_SSSE3_SCHEDULE_4\n"
    ".purgem SHA256_SSSE3_QUAD\n");
