// The key provider: the keys the driver passed through fw_cfg, by index,
// under the capsule key namespace (as the host emulator's provider serves them).
#include "Platform/Generic/Pei/Capsule/CapsuleTrailer.h"
#include "board/BoardPpis.h"
#include "board/BoardRuntime.h"
#include "board/Foundation.h"
#include "support/KeyProviderPpi.h"

namespace {

// Static because the PPI database keeps a pointer to Descriptor, which in turn points to Ppi.
// Sizes never exceeds BOARD_KEY_BYTES.
struct KEY_PROVIDER_STATE {
  KEY_PROVIDER_PPI Ppi;
  EFI_PEI_PPI_DESCRIPTOR Descriptor;
  UINT8 Keys[BOARD_MAXIMUM_KEYS][BOARD_KEY_BYTES];
  UINT32 Sizes[BOARD_MAXIMUM_KEYS];
  UINT32 Count;
};

KEY_PROVIDER_STATE Provider;

bool Served(const EFI_GUID *Namespace, UINT32 KeyIndex) {
  return BoardSameGuid(Namespace, &CapsuleKeyNamespaceGuid) && KeyIndex < Provider.Count;
}

EFI_STATUS EFIAPI GetKeySize(EFI_PEI_SERVICES **, const EFI_GUID *Namespace, UINT32 KeyIndex, VOID *, UINT32 *Size) {
  if (Namespace == nullptr || Size == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!Served(Namespace, KeyIndex)) {
    return EFI_NOT_FOUND;
  }
  *Size = Provider.Sizes[KeyIndex];
  return EFI_SUCCESS;
}

// The size is tested before Buffer, so a caller can pass a null Buffer with *Size 0 to learn the
// length of a key that is not empty. On success *Size is lowered to the key's length: a 32-byte
// key read with *Size 64 sets it to 32.
EFI_STATUS EFIAPI GetKey(EFI_PEI_SERVICES **, const EFI_GUID *Namespace, UINT32 KeyIndex, VOID *, VOID *Buffer,
                         UINT32 *Size) {
  if (Namespace == nullptr || Size == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!Served(Namespace, KeyIndex)) {
    return EFI_NOT_FOUND;
  }
  const UINT32 Length = Provider.Sizes[KeyIndex];
  if (*Size < Length) {
    *Size = Length;
    return EFI_BUFFER_TOO_SMALL;
  }
  // A null Buffer is accepted for an empty key, as nothing is copied.
  if (Buffer == nullptr && Length != 0) {
    return EFI_INVALID_PARAMETER;
  }
  BoardCopy(Buffer, Provider.Keys[KeyIndex], Length);
  *Size = Length;
  return EFI_SUCCESS;
}

}  // namespace

void InstallKeyProvider(const UINT8 (*Keys)[BOARD_KEY_BYTES], const UINT32 *Sizes, UINT32 Count) {
  // Count and sizes are cut to what the arrays hold, which keeps the copies in bounds here and in
  // GetKey.
  Provider.Count = Count < BOARD_MAXIMUM_KEYS ? Count : BOARD_MAXIMUM_KEYS;
  for (UINT32 I = 0; I < Provider.Count; I++) {
    Provider.Sizes[I] = Sizes[I] < BOARD_KEY_BYTES ? Sizes[I] : BOARD_KEY_BYTES;
    BoardCopy(Provider.Keys[I], Keys[I], Provider.Sizes[I]);
  }
  BoardCopy(Provider.Ppi.ProviderPrivate, "board fw_cfg key", sizeof(Provider.Ppi.ProviderPrivate));
  Provider.Ppi.GetKey = GetKey;
  Provider.Ppi.GetKeySize = GetKeySize;
  // Installing runs callbacks waiting for this GUID at once, so the keys and both functions must
  // be in place before it.
  Provider.Descriptor.Flags = EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
  Provider.Descriptor.Guid = &KeyProviderPpiGuid;
  Provider.Descriptor.Ppi = &Provider.Ppi;
  (void)FoundationInstallPpi(&Provider.Descriptor);
}
