#include "support/Memory.h"

#include <emmintrin.h>

namespace {

// Word accesses through may_alias types: the routines copy any object's bytes.
typedef UINT32 __attribute__((may_alias, aligned(1))) UNALIGNED_WORD;

inline bool IsWordAligned(UINTN Value) { return (Value & 3) == 0; }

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
  const UINTN Distance = reinterpret_cast<UINTN>(To) - reinterpret_cast<UINTN>(From);
  if (To < From || Distance >= Length) {
    for (UINTN I = 0; I < Words; I++) {
      reinterpret_cast<UNALIGNED_WORD *>(To)[I] = reinterpret_cast<const UNALIGNED_WORD *>(From)[I];
    }
    for (UINTN I = Words * 4; I < Length; I++) {
      To[I] = From[I];
    }
    return;
  }
  for (UINTN I = Words; I > 0; I--) {
    const UINTN Offset = Tail + (I - 1) * 4;
    *reinterpret_cast<UNALIGNED_WORD *>(To + Offset) = *reinterpret_cast<const UNALIGNED_WORD *>(From + Offset);
  }
  for (UINTN I = Tail; I > 0; I--) {
    To[I - 1] = From[I - 1];
  }
}

// Four words at a time through unaligned 16-byte loads and stores, then the 0 to
// 3 words left one by one; any alignment of either vector is fine.
VOID CopyWords(UINT32 *Destination, const UINT32 *Source, UINTN Count) {
  UINTN I = 0;
  for (; Count - I >= 4; I += 4) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(Destination + I),
                     _mm_loadu_si128(reinterpret_cast<const __m128i *>(Source + I)));
  }
  for (; I < Count; I++) {
    Destination[I] = Source[I];
  }
}

VOID ZeroBytes(VOID *Buffer, UINTN Length) {
  UINT8 *Bytes = static_cast<UINT8 *>(Buffer);
  const UINTN Words = Length / 4;
  for (UINTN I = 0; I < Words; I++) {
    reinterpret_cast<UNALIGNED_WORD *>(Bytes)[I] = 0;
  }
  for (UINTN I = Words * 4; I < Length; I++) {
    Bytes[I] = 0;
  }
}

// Four words at a time through unaligned 16-byte stores, then the 0 to 3 words
// left one by one.
VOID ZeroWords(UINT32 *Buffer, UINTN Count) {
  const __m128i Zero = _mm_setzero_si128();
  UINTN I = 0;
  for (; Count - I >= 4; I += 4) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(Buffer + I), Zero);
  }
  for (; I < Count; I++) {
    Buffer[I] = 0;
  }
}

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
