// The emulator's read-only variable PPI (support/ReadOnlyVariablePpi.h): a
// store of variables that tests and tools fill, served through GetVariable
// (member 0) with the PI status conventions. A PPI of its own like the other
// Emulated...Ppi objects, installed as it is made, since the module may look
// for it at any time. On a PI platform (PlatformKind::Pi) the same store is
// served through PI's read-only variable PPI (support/ReadOnlyVariable2Ppi.h)
// in its place.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "host/platform/Platform.h"
#include "support/ReadOnlyVariable2Ppi.h"
#include "support/ReadOnlyVariablePpi.h"

namespace host {

class EmulatedVariablePpi {
 public:
  // Installs the PPI into P. One EmulatedVariablePpi at a time per process (GetVariable
  // carries no pointer to its PPI); it must live as long as P is used.
  explicit EmulatedVariablePpi(Platform &P, PlatformKind Kind = PlatformKind::Framework);
  EmulatedVariablePpi(const EmulatedVariablePpi &) = delete;
  EmulatedVariablePpi &operator=(const EmulatedVariablePpi &) = delete;
  ~EmulatedVariablePpi();

  // Sets or replaces a variable; Name without its terminating NUL.
  void Set(const std::u16string &Name, const EFI_GUID &Vendor, const std::vector<uint8_t> &Data,
           uint32_t Attributes = 0);
  void Remove(const std::u16string &Name, const EFI_GUID &Vendor);

  // "CapsuleUpdateData" under the capsule vendor GUID: the 8-byte address of the list.
  void SetCapsuleUpdateData(uint64_t ListAddress);
  void RemoveCapsuleUpdateData();

  uint32_t GetVariableCalls() const { return Calls_; }

  // GetVariable as the PPI serves it: EFI_INVALID_PARAMETER for a null name,
  // GUID or size (or a null buffer with a non-zero size), EFI_NOT_FOUND for a
  // missing variable, EFI_BUFFER_TOO_SMALL with *DataSize set to the needed
  // size for a short buffer; else the data, *DataSize and *Attributes (when
  // given) are written and the result is EFI_SUCCESS.
  EFI_STATUS Get(const CHAR16 *Name, const EFI_GUID *Vendor, UINT32 *Attributes, UINTN *DataSize, VOID *Data);
  // NextVariableName as PI's PPI serves it: the variable after Name and
  // Vendor in the store's order (the first for an empty Name), its name
  // written with its NUL into *NameSize bytes; EFI_NOT_FOUND after the last,
  // EFI_BUFFER_TOO_SMALL with *NameSize set to the size needed,
  // EFI_INVALID_PARAMETER for null arguments or a Name that is not stored.
  EFI_STATUS Next(UINTN *NameSize, CHAR16 *Name, EFI_GUID *Vendor);

 private:
  struct Variable {
    uint32_t Attributes;
    std::vector<uint8_t> Data;
  };
  using Key = std::pair<std::u16string, std::string>;  // name, GUID in registry form
  std::map<Key, Variable> Variables_;
  uint32_t Calls_ = 0;
  EFI_PEI_READ_ONLY_VARIABLE_PPI Ppi_;
  EFI_PEI_READ_ONLY_VARIABLE2_PPI PiPpi_;
  EFI_PEI_PPI_DESCRIPTOR Descriptor_;
};

}  // namespace host
