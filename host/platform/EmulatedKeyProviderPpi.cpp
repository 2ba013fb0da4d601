/*
 * Serves keys from an in-process map through plain C entry points, which reach the one live object
 * through a global pointer because their arguments identify no provider. Construction sets that
 * pointer, fills the PPI and installs its descriptor. Both requests then check their pointers, log
 * the call and look up the entry, so the log also holds requests that end in EFI_NOT_FOUND. Faults
 * are stored beside the key and applied at the point each one concerns.
 */
#include "host/platform/EmulatedKeyProviderPpi.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Platform/Generic/Pei/Capsule/CapsuleTrailer.h"

namespace host {

namespace {

EmulatedKeyProviderPpi *gKeyProvider = nullptr;

EMULATOR_ENTRY EFI_STATUS EFIAPI GetKeySizeEntry(EFI_PEI_SERVICES **, const EFI_GUID *Namespace, UINT32 KeyIndex,
                                                 VOID *Reserved, UINT32 *Size) {
  return gKeyProvider == nullptr ? EFI_NOT_FOUND : gKeyProvider->GetKeySize(Namespace, KeyIndex, Reserved, Size);
}

EMULATOR_ENTRY EFI_STATUS EFIAPI GetKeyEntry(EFI_PEI_SERVICES **, const EFI_GUID *Namespace, UINT32 KeyIndex,
                                             VOID *Reserved, VOID *Buffer, UINT32 *Size) {
  return gKeyProvider == nullptr ? EFI_NOT_FOUND : gKeyProvider->GetKey(Namespace, KeyIndex, Reserved, Buffer, Size);
}

}  // namespace

EmulatedKeyProviderPpi::EmulatedKeyProviderPpi(Platform &P) {
  if (gKeyProvider != nullptr) {
    std::fprintf(stderr, "EmulatedKeyProviderPpi: only one at a time per process\n");
    std::abort();
  }
  gKeyProvider = this;
  // The literal with its padding and closing NUL is 16 bytes, so ProviderPrivate must be no longer
  // than that for this copy to stay inside it.
  std::memcpy(Ppi_.ProviderPrivate, "emulated keys\0\0", sizeof(Ppi_.ProviderPrivate));
  Ppi_.GetKey = GetKeyEntry;
  Ppi_.GetKeySize = GetKeySizeEntry;
  Descriptor_.Flags = EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
  Descriptor_.Guid = &KeyProviderPpiGuid;
  Descriptor_.Ppi = &Ppi_;
  (void)P.Ppis().Install(&Descriptor_);
}

EmulatedKeyProviderPpi::~EmulatedKeyProviderPpi() { gKeyProvider = nullptr; }

// Replaces just the key bytes: a fault set earlier for this index stays in force.
void EmulatedKeyProviderPpi::SetKey(uint32_t KeyIndex, std::vector<uint8_t> Key) {
  Keys_[KeyIndex].Key = std::move(Key);
}

// An index without a key gets an entry here, so KeyFault::None on it serves an empty key of size 0
// instead of EFI_NOT_FOUND.
void EmulatedKeyProviderPpi::SetFault(uint32_t KeyIndex, KeyFault Fault, uint32_t Value) {
  Entry &E = Keys_[KeyIndex];
  E.Fault = Fault;
  E.Value = Value;
}

std::vector<uint32_t> EmulatedKeyProviderPpi::IndexesAsked() const {
  std::vector<uint32_t> Indexes;
  for (const KeyProviderCall &Call : Calls_) {
    // The linear search keeps first-asked order: calls for 5, 3, 5 give 5, 3.
    if (std::find(Indexes.begin(), Indexes.end(), Call.KeyIndex) == Indexes.end()) {
      Indexes.push_back(Call.KeyIndex);
    }
  }
  return Indexes;
}

const EmulatedKeyProviderPpi::Entry *EmulatedKeyProviderPpi::Find(const EFI_GUID *Namespace, UINT32 KeyIndex) const {
  if (!SameGuid(*Namespace, CapsuleKeyNamespaceGuid)) {
    return nullptr;
  }
  const auto Found = Keys_.find(KeyIndex);
  if (Found == Keys_.end() || Found->second.Fault == KeyFault::Missing) {
    return nullptr;
  }
  return &Found->second;
}

EFI_STATUS EmulatedKeyProviderPpi::GetKeySize(const EFI_GUID *Namespace, UINT32 KeyIndex, VOID *Reserved,
                                              UINT32 *Size) {
  if (Namespace == nullptr || Size == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Calls_.push_back({KeyProviderCall::Member::GetKeySize, *Namespace, KeyIndex, *Size, Reserved == nullptr});
  const Entry *E = Find(Namespace, KeyIndex);
  if (E == nullptr) {
    return EFI_NOT_FOUND;
  }
  *Size = E->Fault == KeyFault::ReportedSize ? E->Value : static_cast<uint32_t>(E->Key.size());
  return EFI_SUCCESS;
}

EFI_STATUS EmulatedKeyProviderPpi::GetKey(const EFI_GUID *Namespace, UINT32 KeyIndex, VOID *Reserved, VOID *Buffer,
                                          UINT32 *Size) {
  if (Namespace == nullptr || Size == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Calls_.push_back({KeyProviderCall::Member::GetKey, *Namespace, KeyIndex, *Size, Reserved == nullptr});
  const Entry *E = Find(Namespace, KeyIndex);
  if (E == nullptr) {
    return EFI_NOT_FOUND;
  }
  // Answered before the size check, so *Size keeps the caller's value.
  if (E->Fault == KeyFault::GetKeyFails) {
    return EFI_DEVICE_ERROR;
  }
  // Compares with the real key length whatever the fault: a 256-byte key and *Size of 128 set
  // *Size to 256. Coming before the buffer check, it also lets a null Buffer with *Size 0 ask for
  // the length.
  if (*Size < E->Key.size()) {
    *Size = static_cast<uint32_t>(E->Key.size());
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Buffer == nullptr && !E->Key.empty()) {
    return EFI_INVALID_PARAMETER;
  }
  if (!E->Key.empty()) {
    std::memcpy(Buffer, E->Key.data(), E->Key.size());
  }
  *Size = E->Fault == KeyFault::GetKeyReturnsSize ? E->Value : static_cast<uint32_t>(E->Key.size());
  return EFI_SUCCESS;
}

}  // namespace host
