// The choice between the portable compressions and those built on the x86 SHA
// extensions. The image has no writable data to remember the answer in, so the
// processor is asked again (CPUID) by every operation that processes blocks.
#pragma once

#include "crypto/hash/Sha1.h"
#include "crypto/hash/Sha256.h"

extern "C" {

// True when the processor offers the SHA extensions (CPUID leaf 7, EBX bit 29)
// and SSE4.1 (leaf 1, ECX bit 19).
BOOLEAN HashCpuHasShaExtensions(VOID);

// True when the SHA-extension compressions are to be used: the processor has
// them and (host builds only) HashForcePortable is not set.
BOOLEAN HashUseShaExtensions(VOID);

#if defined(CAPSULE_HOST_BUILD)
// Host builds only, for tests and benchmarks: when set, every hash takes the
// portable compression. The image always chooses by CPUID.
extern BOOLEAN HashForcePortable;
#endif

// Block routines on the SHA extensions (see hash::BLOCKS_ROUTINE): process
// Buffer, then copy each of Count blocks at Data into Buffer and process it.
// Call only when HashCpuHasShaExtensions() is true.
VOID Sha1BlocksShaExtensions(SHA1_CONTEXT *Context, const UINT8 *Data, UINTN Count);
VOID Sha256BlocksShaExtensions(SHA256_CONTEXT *Context, const UINT8 *Data, UINTN Count);

// The 64 round constants K of SHA-256 (FIPS 180-4), 16-byte aligned.
alignas(16) extern const UINT32 Sha256RoundConstants[64];

}  // extern "C"
