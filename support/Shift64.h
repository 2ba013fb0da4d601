// 64-bit shifts on 32-bit halves. Inline, so that a constant count costs no
// more than the instructions that shift the halves.
#pragma once

#include "support/Base.h"

// Value shifted left by Count modulo 64 (its low six bits). Counts from 32 to
// 63 move the low half into the high half and clear the low half.
inline UINT64 ShiftLeft64(UINT64 Value, UINTN Count) {
  Count &= 63;
  UINT32 Low = static_cast<UINT32>(Value);
  UINT32 High = static_cast<UINT32>(Value >> 32);
  if (Count >= 32) {
    High = Low << (Count - 32);
    Low = 0;
  } else if (Count != 0) {
    High = (High << Count) | (Low >> (32 - Count));
    Low <<= Count;
  }
  return (static_cast<UINT64>(High) << 32) | Low;
}

// Value shifted logically right by Count modulo 64. Counts from 32 to 63 move
// the high half into the low half and clear the high half.
inline UINT64 ShiftRight64(UINT64 Value, UINTN Count) {
  Count &= 63;
  UINT32 Low = static_cast<UINT32>(Value);
  UINT32 High = static_cast<UINT32>(Value >> 32);
  if (Count >= 32) {
    Low = High >> (Count - 32);
    High = 0;
  } else if (Count != 0) {
    Low = (Low >> Count) | (High << (32 - Count));
    High >>= Count;
  }
  return (static_cast<UINT64>(High) << 32) | Low;
}
