#include "support/Memory.h"

namespace {

// Word accesses through may_alias types: the routines copy any object's bytes.
typedef UINT32 __attribute__((may_alias, aligned(1))) UNALIGNED_WORD;

inline bool IsWordAligned(UINTN Value) { return (Value & 3) == 0; }

// The string instructions move and store whole runs in a few bytes of code,
// at the speed of the processor's own copy for long runs; every routine below
// is built on them. The direction flag is clear at every call (both ABIs the
// module builds for require it) and is cleared again after a downward copy.
inline VOID CopyUpward(UINT8 *To, const UINT8 *From, UINTN Words, UINTN Tail) {
  __asm__ volatile(
      "rep movsl\n\t"
      "movl %[tail], %%ecx\n\t"
      "rep movsb"
      : "+D"(To), "+S"(From), "+c"(Words)
      : [tail] "r"(Tail)
      : "memory");
}

// From and To point at the last byte of their ranges: the words are copied
// from the top down, then the Tail bytes below them, also downward.
inline VOID CopyDownward(UINT8 *To, const UINT8 *From, UINTN Words, UINTN Tail) {
  __asm__ volatile(
      "subl $3, %%esi\n\t"
      "subl $3, %%edi\n\t"
      "std\n\t"
      "rep movsl\n\t"
      "addl $3, %%esi\n\t"
      "addl $3, %%edi\n\t"
      "movl %[tail], %%ecx\n\t"
      "rep movsb\n\t"
      "cld"
      : "+D"(To), "+S"(From), "+c"(Words)
      : [tail] "r"(Tail)
      : "memory", "cc");
}

inline VOID StoreZeros(UINT8 *To, UINTN Words, UINTN Tail) {
  __asm__ volatile(
      "rep stosl\n\t"
      "movl %[tail], %%ecx\n\t"
      "rep stosb"
      : "+D"(To), "+c"(Words)
      : "a"(0), [tail] "r"(Tail)
      : "memory");
}

}  // namespace

extern "C" {

VOID MoveBytes(VOID *Destination, const VOID *Source, UINTN Length) {
  UINT8 *To = static_cast<UINT8 *>(Destination);
  const UINT8 *From = static_cast<const UINT8 *>(Source);
  if (To == From || Length == 0) {
    return;
  }
  const UINTN Words = Length / 4;
  const UINTN Tail = Length & 3;
  // Upward unless the destination starts inside the source range, where an
  // upward copy would overwrite source bytes before reading them. The distance
  // is compared, not From + Length, which wraps for a source ending at 4 GiB.
  // Either way each word is read before any store can reach its bytes.
  const UINTN Distance = reinterpret_cast<UINTN>(To) - reinterpret_cast<UINTN>(From);
  if (To < From || Distance >= Length) {
    CopyUpward(To, From, Words, Tail);
  } else {
    CopyDownward(To + Length - 1, From + Length - 1, Words, Tail);
  }
}

VOID CopyWords(UINT32 *Destination, const UINT32 *Source, UINTN Count) {
  CopyUpward(reinterpret_cast<UINT8 *>(Destination), reinterpret_cast<const UINT8 *>(Source), Count, 0);
}

VOID ZeroBytes(VOID *Buffer, UINTN Length) { StoreZeros(static_cast<UINT8 *>(Buffer), Length / 4, Length & 3); }

VOID ZeroWords(UINT32 *Buffer, UINTN Count) { StoreZeros(reinterpret_cast<UINT8 *>(Buffer), Count, 0); }

INT32 CompareBuffers(const VOID *Buffer1, const VOID *Buffer2, UINTN Length) {
  const UINT8 *A = static_cast<const UINT8 *>(Buffer1);
  const UINT8 *B = static_cast<const UINT8 *>(Buffer2);
  UINTN Offset = 0;
  if (Length != 0 && IsWordAligned(reinterpret_cast<UINTN>(A)) && IsWordAligned(reinterpret_cast<UINTN>(B)) &&
      IsWordAligned(Length)) {
    while (Offset < Length && *reinterpret_cast<const UNALIGNED_WORD *>(A + Offset) ==
                                  *reinterpret_cast<const UNALIGNED_WORD *>(B + Offset)) {
      Offset += 4;
    }
  }
  for (; Offset < Length; Offset++) {
    if (A[Offset] != B[Offset]) {
      return static_cast<INT32>(static_cast<INT8>(A[Offset])) - static_cast<INT32>(static_cast<INT8>(B[Offset]));
    }
  }
  return 0;
}

}  // extern "C"
