// Port I/O and the few privileged instructions the board needs, as inline
// assembly for the ring-0 boot code.
#pragma once

#include "support/Base.h"

inline void PortWrite8(UINT16 Port, UINT8 Value) { __asm__ volatile("outb %0, %1" : : "a"(Value), "Nd"(Port)); }
inline void PortWrite16(UINT16 Port, UINT16 Value) { __asm__ volatile("outw %0, %1" : : "a"(Value), "Nd"(Port)); }
inline void PortWrite32(UINT16 Port, UINT32 Value) { __asm__ volatile("outl %0, %1" : : "a"(Value), "Nd"(Port)); }
inline UINT8 PortRead8(UINT16 Port) {
  UINT8 Value;
  __asm__ volatile("inb %1, %0" : "=a"(Value) : "Nd"(Port));
  return Value;
}

struct CPUID_RESULT {
  UINT32 Eax, Ebx, Ecx, Edx;
};

// CPUID of Leaf and Subleaf.
inline CPUID_RESULT Cpuid(UINT32 Leaf, UINT32 Subleaf = 0) {
  CPUID_RESULT R;
  __asm__ volatile("cpuid" : "=a"(R.Eax), "=b"(R.Ebx), "=c"(R.Ecx), "=d"(R.Edx) : "a"(Leaf), "c"(Subleaf));
  return R;
}

inline UINT64 ReadTimeStamp() {
  UINT32 Low, High;
  __asm__ volatile("rdtsc" : "=a"(Low), "=d"(High));
  return (static_cast<UINT64>(High) << 32) | Low;
}

// Stops the processor for good: interrupts off, halted.
[[noreturn]] inline void HaltForever() {
  for (;;) {
    __asm__ volatile("cli; hlt");
  }
}
