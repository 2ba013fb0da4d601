#include "board/BoardRuntime.h"

// String instructions: one instruction per copy or fill, fast under TCG too,
// and never turned back into a call of memmove or memset by the compiler.
void BoardCopy(VOID *Destination, const VOID *Source, UINTN Length) {
  UINT8 *To = static_cast<UINT8 *>(Destination);
  const UINT8 *From = static_cast<const UINT8 *>(Source);
  if (Length == 0 || To == From) {
    return;
  }
  if (To < From || To >= From + Length) {
    __asm__ volatile("rep movsb" : "+D"(To), "+S"(From), "+c"(Length) : : "memory");
  } else {
    // The destination overlaps the source's end: copy from the last byte down.
    To += Length - 1;
    From += Length - 1;
    __asm__ volatile("std; rep movsb; cld" : "+D"(To), "+S"(From), "+c"(Length) : : "memory");
  }
}

void BoardFill(VOID *Buffer, UINTN Length, UINT8 Value) {
  __asm__ volatile("rep stosb" : "+D"(Buffer), "+c"(Length) : "a"(Value) : "memory");
}

void BoardZero(VOID *Buffer, UINTN Length) { BoardFill(Buffer, Length, 0); }

bool BoardSameBytes(const VOID *A, const VOID *B, UINTN Length) {
  const UINT8 *X = static_cast<const UINT8 *>(A), *Y = static_cast<const UINT8 *>(B);
  for (UINTN I = 0; I < Length; I++) {
    if (X[I] != Y[I]) {
      return false;
    }
  }
  return true;
}

bool BoardSameGuid(const EFI_GUID *A, const EFI_GUID *B) { return BoardSameBytes(A, B, sizeof(EFI_GUID)); }

UINT64 BoardDivide(UINT64 Numerator, UINT64 Divisor, UINT64 *Remainder) {
  UINT64 Quotient = 0, Rest = 0;
  for (int Bit = 63; Bit >= 0; Bit--) {
    Rest = (Rest << 1) | ((Numerator >> Bit) & 1);
    if (Rest >= Divisor) {
      Rest -= Divisor;
      Quotient |= 1ull << Bit;
    }
  }
  if (Remainder != nullptr) {
    *Remainder = Rest;
  }
  return Quotient;
}
