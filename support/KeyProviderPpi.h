// The key-provider PPI of another module: it hands out the public keys that
// capsules are checked against, by namespace and index. Only its two function
// pointers at byte offsets 16 and 20 are part of the contract; neither takes
// the interface itself, so a provider serves one key store per boot.
#pragma once

#include "support/PeiServices.h"

// Tells how many bytes key KeyIndex of Namespace takes. *Size enters as the
// largest size the caller can take (256 for an RSA-2048 modulus) and, on
// success, holds the size to offer GetKey. Reserved is always null.
typedef EFI_STATUS(EFIAPI *KEY_PROVIDER_GET_KEY_SIZE)(EFI_PEI_SERVICES **PeiServices, const EFI_GUID *Namespace,
                                                      UINT32 KeyIndex, VOID *Reserved, UINT32 *Size);

// Writes key KeyIndex of Namespace to Buffer. *Size enters as GetKeySize left
// it (the bytes Buffer can take) and, on success, holds the key's length in
// bytes. Reserved is always null.
typedef EFI_STATUS(EFIAPI *KEY_PROVIDER_GET_KEY)(EFI_PEI_SERVICES **PeiServices, const EFI_GUID *Namespace,
                                                 UINT32 KeyIndex, VOID *Reserved, VOID *Buffer, UINT32 *Size);

struct KEY_PROVIDER_PPI {
  UINT8 ProviderPrivate[16];  // the provider's own; never read by its callers
  KEY_PROVIDER_GET_KEY GetKey;
  KEY_PROVIDER_GET_KEY_SIZE GetKeySize;
};
static_assert(sizeof(KEY_PROVIDER_PPI) == 24);
static_assert(OFFSET_OF(KEY_PROVIDER_PPI, GetKey) == 16);
static_assert(OFFSET_OF(KEY_PROVIDER_PPI, GetKeySize) == 20);

// 08A0A8A0-E581-4BDF-B813-ED59116423DC
inline constexpr EFI_GUID KeyProviderPpiGuid = {
    0x08A0A8A0, 0xE581, 0x4BDF, {0xB8, 0x13, 0xED, 0x59, 0x11, 0x64, 0x23, 0xDC}};
