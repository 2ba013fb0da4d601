// The emulator's key-provider PPI (support/KeyProviderPpi.h): a store of keys that
// tests and tools install by index, served through GetKeySize and GetKey, with
// a record of every call and faults chosen per index.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "host/platform/Platform.h"
#include "support/KeyProviderPpi.h"

namespace host {

// One call the module made, with the values it passed.
struct KeyProviderCall {
  enum class Member { GetKeySize, GetKey } Which;
  EFI_GUID Namespace;
  uint32_t KeyIndex;
  uint32_t SizeIn;    // *Size on entry
  bool ReservedNull;  // the fourth argument was null
};

// How the provider answers for one index instead of serving its key.
enum class KeyFault {
  None,
  Missing,            // GetKeySize and GetKey answer EFI_NOT_FOUND
  ReportedSize,       // GetKeySize succeeds with *Size = the fault's value
  GetKeyFails,        // GetKeySize serves the size, GetKey answers EFI_DEVICE_ERROR
  GetKeyReturnsSize,  // GetKey writes the key and sets *Size to the fault's value
};

class EmulatedKeyProviderPpi {
 public:
  // Installs the PPI into P. One EmulatedKeyProviderPpi at a time per process (its
  // members carry no pointer to the PPI); it must live as long as P is used.
  explicit EmulatedKeyProviderPpi(Platform &P);
  EmulatedKeyProviderPpi(const EmulatedKeyProviderPpi &) = delete;
  EmulatedKeyProviderPpi &operator=(const EmulatedKeyProviderPpi &) = delete;
  ~EmulatedKeyProviderPpi();

  // Serves Key (at most 256 bytes, least significant byte first) as KeyIndex
  // under the capsule key namespace.
  void SetKey(uint32_t KeyIndex, std::vector<uint8_t> Key);
  void SetFault(uint32_t KeyIndex, KeyFault Fault, uint32_t Value = 0);

  const std::vector<KeyProviderCall> &Calls() const { return Calls_; }
  // The key indexes asked for, once each in the order first asked.
  std::vector<uint32_t> IndexesAsked() const;

  const KEY_PROVIDER_PPI *Ppi() const { return &Ppi_; }

  // The members' work, as the PPI serves it.
  EFI_STATUS GetKeySize(const EFI_GUID *Namespace, UINT32 KeyIndex, VOID *Reserved, UINT32 *Size);
  EFI_STATUS GetKey(const EFI_GUID *Namespace, UINT32 KeyIndex, VOID *Reserved, VOID *Buffer, UINT32 *Size);

 private:
  struct Entry {
    std::vector<uint8_t> Key;
    KeyFault Fault = KeyFault::None;
    uint32_t Value = 0;
  };
  // The entry for a request, or null when no key of that namespace and index is served.
  const Entry *Find(const EFI_GUID *Namespace, UINT32 KeyIndex) const;

  std::map<uint32_t, Entry> Keys_;
  std::vector<KeyProviderCall> Calls_;
  KEY_PROVIDER_PPI Ppi_ = {};
  EFI_PEI_PPI_DESCRIPTOR Descriptor_ = {};
};

}  // namespace host
