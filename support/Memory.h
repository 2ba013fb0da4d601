// Byte and word copying, clearing and comparison. Every routine moves whole
// 32-bit words first and then at most 3 single bytes (a downward copy: the
// words from the top, then the bytes below them).
#pragma once

#include "support/Base.h"

extern "C" {

// Copies Length bytes from Source to Destination; the ranges may overlap in any
// way (the copy runs downward when Destination lies inside the source range).
VOID MoveBytes(VOID *Destination, const VOID *Source, UINTN Length);

// Copies Count 32-bit words upward from the start. The ranges must not overlap.
VOID CopyWords(UINT32 *Destination, const UINT32 *Source, UINTN Count);

// Clears Length bytes: whole words first, then the remaining 0 to 3 bytes.
VOID ZeroBytes(VOID *Buffer, UINTN Length);

// Clears Count 32-bit words.
VOID ZeroWords(UINT32 *Buffer, UINTN Count);

// Compares Length bytes. Returns 0 when they are equal, else the difference of
// the first unequal pair taken as signed 8-bit values (first minus second).
// Words are compared first when both addresses and Length are multiples of 4.
INT32 CompareBuffers(const VOID *Buffer1, const VOID *Buffer2, UINTN Length);

}  // extern "C"
