// What the freestanding boot code needs in place of a runtime: byte copies
// and fills (the memcpy and memset the compiler may call are these, in
// CompilerRuntime.cpp), 64-bit division without a library routine, and GUID
// comparison.
#pragma once

#include "support/Base.h"

// Copies Length bytes; the ranges may overlap.
void BoardCopy(VOID *Destination, const VOID *Source, UINTN Length);
void BoardZero(VOID *Buffer, UINTN Length);
void BoardFill(VOID *Buffer, UINTN Length, UINT8 Value);
bool BoardSameBytes(const VOID *A, const VOID *B, UINTN Length);
bool BoardSameGuid(const EFI_GUID *A, const EFI_GUID *B);
// Numerator / Divisor (Divisor non-zero, below 2^63), the remainder in *Remainder when given.
UINT64 BoardDivide(UINT64 Numerator, UINT64 Divisor, UINT64 *Remainder = nullptr);
