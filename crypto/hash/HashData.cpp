// HashData: one digest computed on a context taken from the pool.
#include "crypto/hash/HashData.h"

#include "crypto/hash/Sha1.h"
#include "crypto/hash/Sha256.h"
#include "crypto/hash/Sha512.h"
#include "support/Memory.h"
#include "support/Pool.h"

namespace {

// Computes a one-shot digest by mapping a run-time algorithm number to a template instantiation
// whose context type, functions and digest size are fixed at compile time. Each instantiation
// borrows a context from the pool, initialises it, hashes and finalises in one call, copies the
// digest to the caller and gives the context back.
template <typename CONTEXT, EFI_STATUS (*Init)(CONTEXT *),
          EFI_STATUS (*UpdateFinal)(CONTEXT *, const VOID *, UINT32, UINT8 **), UINT32 DIGEST_SIZE>
EFI_STATUS HashWith(EFI_PEI_SERVICES **PeiServices, const VOID *Data, UINT32 DataLength, UINT8 *Digest) {
  CONTEXT *Context = static_cast<CONTEXT *>(PoolAlloc(PeiServices, sizeof(CONTEXT)));
  if (Context == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  // On a freshly initialised context neither call can fail.
  UINT8 *Result = nullptr;
  (VOID) Init(Context);
  (VOID) UpdateFinal(Context, Data, DataLength, &Result);
  // Result points at State inside Context, so this copy must come before PoolFree; for SHA-256 it
  // takes 32 bytes out of the 120-byte record.
  MoveBytes(Digest, Result, DIGEST_SIZE);
  PoolFree(Context);
  return EFI_SUCCESS;
}

}  // namespace

extern "C" {

EFI_STATUS HashData(EFI_PEI_SERVICES **PeiServices, HASH_ALGORITHM Algorithm, const VOID *Data, UINT32 DataLength,
                    UINT8 *Digest) {
  switch (Algorithm) {
    case HASH_ALGORITHM_SHA1:
      // The compiler rejects a context type that does not match the two functions, but not a wrong
      // digest size, which would cut the digest short or copy bytes from beyond State.
      return HashWith<SHA1_CONTEXT, Sha1Init, Sha1UpdateFinal, SHA1_DIGEST_SIZE>(PeiServices, Data, DataLength, Digest);
    case HASH_ALGORITHM_SHA256:
      return HashWith<SHA256_CONTEXT, Sha256Init, Sha256UpdateFinal, SHA256_DIGEST_SIZE>(PeiServices, Data, DataLength,
                                                                                         Digest);
    case HASH_ALGORITHM_SHA512:
      return HashWith<SHA512_CONTEXT, Sha512Init, Sha512UpdateFinal, SHA512_DIGEST_SIZE>(PeiServices, Data, DataLength,
                                                                                         Digest);
    // HASH_ALGORITHM is a plain UINT32, so values such as 0 or 4 compile and end here.
    default:
      return EFI_UNSUPPORTED;
  }
}

}  // extern "C"
