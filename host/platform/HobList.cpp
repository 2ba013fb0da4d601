/*
 * Builds a contiguous HOB list in place at fixed addresses and keeps it terminated after each
 * append. Begin must run first, since the other operations rely on the hand-off HOB and the end
 * HOB it writes. Create overwrites the end HOB with the new one and writes another after it;
 * AddGuidHob builds on Create, and OfType walks the result by HobLength.
 */
#include "host/platform/HobList.h"

#include <cstring>

#include "platform-core/FoundationContract.h"

namespace host {

namespace {

constexpr uint32_t Align8(uint32_t Value) { return (Value + 7u) & ~7u; }

EFI_HOB_GENERIC_HEADER *HobAt(uint32_t Address) {
  return reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(static_cast<uintptr_t>(Address));
}

}  // namespace

EFI_HOB_HANDOFF_INFO_TABLE *HobList::Handoff() const {
  return reinterpret_cast<EFI_HOB_HANDOFF_INFO_TABLE *>(HobAt(Base_));
}

void HobList::Begin(EFI_BOOT_MODE BootMode) {
  EFI_HOB_HANDOFF_INFO_TABLE *H = Handoff();
  *H = StartingHandoffHob(BootMode);
  // The hand-off HOB is filled before WriteEnd, which stores the end address into it; the reverse
  // order would overwrite that address. Calling Begin again drops the appended HOBs.
  End_ = Base_ + sizeof(*H);
  WriteEnd();
}

void HobList::SetBootMode(EFI_BOOT_MODE BootMode) { Handoff()->BootMode = BootMode; }

void HobList::SetFreeMemoryBottom(uint64_t Bottom) { Handoff()->EfiFreeMemoryBottom = Bottom; }

// The end HOB at End_, and the hand-off HOB pointing at it.
void HobList::WriteEnd() {
  EFI_HOB_GENERIC_HEADER *End = HobAt(End_);
  End->HobType = EFI_HOB_TYPE_END_OF_HOB_LIST;
  End->HobLength = sizeof(EFI_HOB_GENERIC_HEADER);
  End->Reserved = 0;
  Handoff()->EfiEndOfHobList = End_;
}

EFI_STATUS HobList::Create(UINT16 Type, UINT16 Length, VOID **Hob) {
  if (Hob == nullptr || Length < sizeof(EFI_HOB_GENERIC_HEADER) || Type == EFI_HOB_TYPE_END_OF_HOB_LIST) {
    return EFI_INVALID_PARAMETER;
  }
  // Held in 32 bits, so a Length of 65535 rounds to 65536 and meets the limit check instead of
  // wrapping to 0.
  const uint32_t Size = Align8(Length);
  if (Size > HOB_MAXIMUM_LENGTH ||
      End_ + Size + sizeof(EFI_HOB_GENERIC_HEADER) > static_cast<uint64_t>(Base_) + Size_) {
    return EFI_OUT_OF_RESOURCES;
  }
  const uint32_t At = End_;
  std::memset(HobAt(At), 0, Size);
  EFI_HOB_GENERIC_HEADER *Header = HobAt(At);
  Header->HobType = Type;
  Header->HobLength = static_cast<UINT16>(Size);
  End_ = At + Size;
  WriteEnd();
  *Hob = Header;
  return EFI_SUCCESS;
}

uint32_t HobList::AddGuidHob(const EFI_GUID &Name, const std::vector<uint8_t> &Data) {
  VOID *Hob = nullptr;
  // The size is checked before the cast to UINT16, which could otherwise truncate it. Five data
  // bytes make 24 + 5 = 29, rounded to 32, so a reader of HobLength sees three zero bytes of
  // padding after the data.
  if (Data.size() > HOB_MAXIMUM_LENGTH - sizeof(EFI_HOB_GUID_TYPE) ||
      EFI_ERROR(
          Create(EFI_HOB_TYPE_GUID_EXTENSION, static_cast<UINT16>(sizeof(EFI_HOB_GUID_TYPE) + Data.size()), &Hob))) {
    return 0;
  }
  auto *Guid = static_cast<EFI_HOB_GUID_TYPE *>(Hob);
  Guid->Name = Name;
  if (!Data.empty()) {
    std::memcpy(Guid + 1, Data.data(), Data.size());
  }
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(Hob));
}

std::vector<const EFI_HOB_GENERIC_HEADER *> HobList::OfType(uint16_t Type) const {
  std::vector<const EFI_HOB_GENERIC_HEADER *> Found;
  for (uint32_t At = Base_;;) {
    const EFI_HOB_GENERIC_HEADER *Header = HobAt(At);
    if (Header->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) {
      return Found;
    }
    if (Header->HobType == Type) {
      Found.push_back(Header);
    }
    At += Header->HobLength;
  }
}

}  // namespace host
