// The choice between the portable compressions and those built on x86
// extensions: the SHA extensions, and for SHA-256 on processors without them,
// SSSE3. The image has no writable data to remember the answer in, so the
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

// True when the processor offers SSSE3 (CPUID leaf 1, ECX bit 9).
BOOLEAN HashCpuHasSsse3(VOID);

// True when the SSSE3 compression is to be used where the SHA extensions are
// not: the processor has SSSE3 and (host builds only) HashForcePlain is not set.
BOOLEAN HashUseSsse3(VOID);

#if defined(CAPSULE_HOST_BUILD)
// Host builds only, for tests and benchmarks; the image always chooses by
// CPUID. HashForcePortable keeps every hash off the SHA extensions, on the
// path of processors that lack them (for SHA-256 the SSSE3 compression where
// CPUID reports SSSE3); HashForcePlain keeps them off SSSE3 too, on the plain
// compressions of processors that have neither.
extern BOOLEAN HashForcePortable;
extern BOOLEAN HashForcePlain;

// Host builds only, for tests: when set, the SHA-256 block routine that every
// hash takes in place of the one CPUID would choose (a test puts the image's
// own SSSE3 routine here, which the image itself takes only on processors
// without the SHA extensions).
extern VOID (*Sha256BlocksInstead)(SHA256_CONTEXT *Context, const UINT8 *Data, UINTN Count);

// Host builds only, for tests: the block routine that an operation of SHA-1
// or SHA-256 begun now takes, chosen as every such operation chooses it (the
// SHA-extension routine where HashUseShaExtensions() is true). The digests
// are the same whichever is taken; only this shows the choice.
VOID (*Sha1ChosenBlocks(VOID))(SHA1_CONTEXT *Context, const UINT8 *Data, UINTN Count);
VOID (*Sha256ChosenBlocks(VOID))(SHA256_CONTEXT *Context, const UINT8 *Data, UINTN Count);
#endif

// Block routines on the SHA extensions (see hash::BLOCKS_ROUTINE): process
// Buffer, then each of Count blocks at Data where it lies (a copy into Buffer
// first cost SHA-256 about 5 % at 16 MiB). Call only when
// HashCpuHasShaExtensions() is true.
VOID Sha1BlocksShaExtensions(SHA1_CONTEXT *Context, const UINT8 *Data, UINTN Count);
VOID Sha256BlocksShaExtensions(SHA256_CONTEXT *Context, const UINT8 *Data, UINTN Count);

// The same on SSSE3, with the rounds in the general registers. Call only when
// HashCpuHasSsse3() is true.
VOID Sha256BlocksSsse3(SHA256_CONTEXT *Context, const UINT8 *Data, UINTN Count);

// The 64 round constants K of SHA-256 (FIPS 180-4), 16-byte aligned; every
// SHA-256 compression reads them.
alignas(16) extern const UINT32 Sha256RoundConstants[64];

}  // extern "C"
