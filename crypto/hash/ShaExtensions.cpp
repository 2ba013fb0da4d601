#include "crypto/hash/ShaExtensions.h"

namespace {

struct CPUID_RESULT {
  UINT32 Eax;
  UINT32 Ebx;
  UINT32 Ecx;
  UINT32 Edx;
};

// EBX is an output: gcc saves and restores it itself where it is the PIC register.
inline CPUID_RESULT Cpuid(UINT32 Leaf, UINT32 Subleaf) {
  CPUID_RESULT Result;
  __asm__("cpuid" : "=a"(Result.Eax), "=b"(Result.Ebx), "=c"(Result.Ecx), "=d"(Result.Edx) : "a"(Leaf), "c"(Subleaf));
  return Result;
}

constexpr UINT32 CPUID_SSSE3_ECX = 1u << 9;
constexpr UINT32 CPUID_SSE41_ECX = 1u << 19;
constexpr UINT32 CPUID_SHA_EBX = 1u << 29;

}  // namespace

extern "C" {

#if defined(CAPSULE_HOST_BUILD)
BOOLEAN HashForcePortable = 0;
BOOLEAN HashForcePlain = 0;
VOID (*Sha256BlocksInstead)(SHA256_CONTEXT *Context, const UINT8 *Data, UINTN Count) = nullptr;
#endif

BOOLEAN HashCpuHasShaExtensions(VOID) {
  // Leaf 7 exists only when leaf 0 reports it; above the highest leaf some
  // processors answer with another leaf's data.
  if (Cpuid(0, 0).Eax < 7) {
    return 0;
  }
  return (Cpuid(1, 0).Ecx & CPUID_SSE41_ECX) != 0 && (Cpuid(7, 0).Ebx & CPUID_SHA_EBX) != 0;
}

BOOLEAN HashUseShaExtensions(VOID) {
#if defined(CAPSULE_HOST_BUILD)
  if (HashForcePortable || HashForcePlain) {
    return 0;
  }
#endif
  return HashCpuHasShaExtensions();
}

BOOLEAN HashCpuHasSsse3(VOID) { return Cpuid(0, 0).Eax >= 1 && (Cpuid(1, 0).Ecx & CPUID_SSSE3_ECX) != 0; }

BOOLEAN HashUseSsse3(VOID) {
#if defined(CAPSULE_HOST_BUILD)
  if (HashForcePlain) {
    return 0;
  }
#endif
  return HashCpuHasSsse3();
}

}  // extern "C"
