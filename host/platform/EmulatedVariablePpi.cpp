/*
 * Keeps variables in an ordered map and answers Framework and PI callers from that one store. The
 * static entry points reach the live object through a global pointer, so the constructor sets it
 * before installing the descriptor. Set and Remove change the map directly, and a lookup or
 * enumeration sees the change at its next call. Enumeration holds no cursor: the caller's name and
 * GUID are the position.
 */
#include "host/platform/EmulatedVariablePpi.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace host {

namespace {

EmulatedVariablePpi *gVariables = nullptr;

// Kept here rather than taken from the module's library, which the emulator
// does not link.
const EFI_GUID kCapsuleVendorGuid = GuidFromString("711C703F-C285-4B10-A3B0-36ECBD3C8BE2");
const std::u16string kCapsuleUpdateData = u"CapsuleUpdateData";

EMULATOR_ENTRY EFI_STATUS EFIAPI GetVariableEntry(EFI_PEI_SERVICES **, const CHAR16 *Name, const EFI_GUID *Vendor,
                                                  UINT32 *Attributes, UINTN *DataSize, VOID *Data) {
  if (gVariables == nullptr) {
    return EFI_NOT_FOUND;
  }
  return gVariables->Get(Name, Vendor, Attributes, DataSize, Data);
}

// The PI members do receive their PPI's address, but ignore it and use the same global as the
// Framework entry.
EMULATOR_ENTRY EFI_STATUS EFIAPI GetVariable2Entry(const EFI_PEI_READ_ONLY_VARIABLE2_PPI *, const CHAR16 *Name,
                                                   const EFI_GUID *Vendor, UINT32 *Attributes, UINTN *DataSize,
                                                   VOID *Data) {
  return gVariables == nullptr ? EFI_NOT_FOUND : gVariables->Get(Name, Vendor, Attributes, DataSize, Data);
}

EMULATOR_ENTRY EFI_STATUS EFIAPI NextVariableName2Entry(const EFI_PEI_READ_ONLY_VARIABLE2_PPI *, UINTN *NameSize,
                                                        CHAR16 *Name, EFI_GUID *Vendor) {
  return gVariables == nullptr ? EFI_NOT_FOUND : gVariables->Next(NameSize, Name, Vendor);
}

}  // namespace

EmulatedVariablePpi::EmulatedVariablePpi(Platform &P, PlatformKind Kind) {
  if (gVariables != nullptr) {
    std::fprintf(stderr, "EmulatedVariablePpi: only one at a time per process\n");
    std::abort();
  }
  gVariables = this;
  Ppi_.GetVariable = GetVariableEntry;
  PiPpi_.GetVariable = GetVariable2Entry;
  PiPpi_.NextVariableName = NextVariableName2Entry;
  Descriptor_.Flags = EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
  Descriptor_.Guid = Kind == PlatformKind::Pi ? &PEI_READ_ONLY_VARIABLE2_PPI_GUID : &READ_ONLY_VARIABLE_PPI_GUID;
  // Both structures are filled above; Kind picks which one is published. The cast gives the two
  // unrelated pointer types a common type, without which the conditional would not compile.
  Descriptor_.Ppi = Kind == PlatformKind::Pi ? static_cast<void *>(&PiPpi_) : &Ppi_;
  (void)P.Ppis().Install(&Descriptor_);
}

EmulatedVariablePpi::~EmulatedVariablePpi() { gVariables = nullptr; }

void EmulatedVariablePpi::Set(const std::u16string &Name, const EFI_GUID &Vendor, const std::vector<uint8_t> &Data,
                              uint32_t Attributes) {
  // The whole value is replaced, so attributes from an earlier Set do not survive. The GUID is
  // keyed as text, which gives the map an ordering for it.
  Variables_[Key{Name, GuidToString(Vendor)}] = Variable{Attributes, Data};
}

void EmulatedVariablePpi::Remove(const std::u16string &Name, const EFI_GUID &Vendor) {
  Variables_.erase(Key{Name, GuidToString(Vendor)});
}

void EmulatedVariablePpi::SetCapsuleUpdateData(uint64_t ListAddress) {
  std::vector<uint8_t> Bytes(8);
  for (int I = 0; I < 8; I++) {
    // Stores the low byte first: 0x12345678 becomes 78 56 34 12 00 00 00 00.
    Bytes[I] = static_cast<uint8_t>(ListAddress >> (8 * I));
  }
  Set(kCapsuleUpdateData, kCapsuleVendorGuid, Bytes);
}

void EmulatedVariablePpi::RemoveCapsuleUpdateData() { Remove(kCapsuleUpdateData, kCapsuleVendorGuid); }

EFI_STATUS EmulatedVariablePpi::Get(const CHAR16 *Name, const EFI_GUID *Vendor, UINT32 *Attributes, UINTN *DataSize,
                                    VOID *Data) {
  // Counted before the checks, so rejected and unsuccessful lookups count too; Next does not add
  // to it.
  Calls_++;
  if (Name == nullptr || Vendor == nullptr || DataSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const auto Found = Variables_.find(Key{std::u16string(Name), GuidToString(*Vendor)});
  if (Found == Variables_.end()) {
    return EFI_NOT_FOUND;
  }
  const std::vector<uint8_t> &Bytes = Found->second.Data;
  // Tested before Data, so a null Data with *DataSize 0 learns the size of a non-empty variable.
  // Attributes is left unwritten on this path.
  if (*DataSize < Bytes.size()) {
    *DataSize = static_cast<UINTN>(Bytes.size());
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Data == nullptr && !Bytes.empty()) {
    return EFI_INVALID_PARAMETER;
  }
  if (!Bytes.empty()) {
    std::memcpy(Data, Bytes.data(), Bytes.size());
  }
  *DataSize = static_cast<UINTN>(Bytes.size());
  if (Attributes != nullptr) {
    *Attributes = Found->second.Attributes;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EmulatedVariablePpi::Next(UINTN *NameSize, CHAR16 *Name, EFI_GUID *Vendor) {
  if (NameSize == nullptr || Name == nullptr || Vendor == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto Found = Variables_.begin();
  // An empty Name starts at the first entry, and Vendor's incoming value is then ignored.
  // Otherwise the pair must still be stored: removing the current variable between calls makes the
  // next call fail with EFI_INVALID_PARAMETER.
  if (Name[0] != 0) {
    Found = Variables_.find(Key{std::u16string(Name), GuidToString(*Vendor)});
    if (Found == Variables_.end()) {
      return EFI_INVALID_PARAMETER;
    }
    // Order is by name, then GUID text, so variables sharing a name follow one another.
    ++Found;
  }
  if (Found == Variables_.end()) {
    return EFI_NOT_FOUND;
  }
  const std::u16string &Next = Found->first.first;
  // Counts bytes including the NUL: "CapsuleUpdateData" has 17 characters and needs 36. When the
  // buffer is short, Name and Vendor stay unchanged, so the caller can retry from the same
  // position.
  const UINTN Needed = static_cast<UINTN>((Next.size() + 1) * sizeof(CHAR16));
  if (*NameSize < Needed) {
    *NameSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Name, Next.c_str(), Needed);
  *NameSize = Needed;
  *Vendor = GuidFromString(Found->first.second);
  return EFI_SUCCESS;
}

}  // namespace host
