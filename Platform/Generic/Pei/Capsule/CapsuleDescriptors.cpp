#include "Platform/Generic/Pei/Capsule/CapsuleDescriptors.h"

#include "Platform/Generic/Pei/Capsule/CapsuleServices.h"

extern "C" {

const EFI_GUID ReadOnlyVariablePpiGuid = READ_ONLY_VARIABLE_PPI_GUID;
const EFI_GUID CapsuleVendorGuid = {0x711C703F, 0xC285, 0x4B10, {0xA3, 0xB0, 0x36, 0xEC, 0xBD, 0x3C, 0x8B, 0xE2}};
const CHAR16 CapsuleUpdateDataName[18] = u"CapsuleUpdateData";

}  // extern "C"

namespace {

constexpr UINT64 FOUR_GIB = 0x100000000ull;
// The highest address at which a whole 24-byte entry still lies below 4 GiB.
constexpr UINT64 LAST_ENTRY_ADDRESS = FOUR_GIB - CAPSULE_ENTRY_SIZE;

// The six 32-bit words of the entry, added modulo 2^32.
UINT32 EntryWordSum(UINTN Entry) {
  UINT32 Sum = 0;
  for (UINTN Offset = 0; Offset < CAPSULE_ENTRY_SIZE; Offset += 4) {
    Sum += *reinterpret_cast<const CAPSULE_UNALIGNED_UINT32 *>(Entry + Offset);
  }
  return Sum;
}

// Reads the variable's 8-byte value. EFI_NOT_FOUND when the PPI is missing or
// GetVariable does not return exactly EFI_SUCCESS.
EFI_STATUS ReadCapsuleUpdateData(EFI_PEI_SERVICES **PeiServices, UINT64 *Value) {
  EFI_PEI_READ_ONLY_VARIABLE_PPI *Variables = nullptr;
  EFI_STATUS Status =
      (*PeiServices)
          ->LocatePpi(PeiServices, &ReadOnlyVariablePpiGuid, 0, nullptr, reinterpret_cast<VOID **>(&Variables));
  if (EFI_ERROR(Status) || Variables == nullptr) {
    return EFI_NOT_FOUND;
  }
  UINTN DataSize = sizeof(UINT64);
  UINT64 Data = 0;
  Status = Variables->GetVariable(PeiServices, CapsuleUpdateDataName, &CapsuleVendorGuid, nullptr, &DataSize, &Data);
  if (Status != EFI_SUCCESS) {
    return EFI_NOT_FOUND;
  }
  *Value = Data;
  return EFI_SUCCESS;
}

// Walks the list from First and applies every check on each entry. A loop is
// found by Brent's method on the sequence of entry addresses: Saved is an entry
// already walked, and the walk has a loop exactly when it meets Saved again;
// Saved moves on whenever the distance from it reaches the next power of two,
// so a loop is found within about three times its own length plus the length of
// the path into it, in constant memory and with no cap on a long valid list.
bool IsValidList(UINTN First) {
  UINTN Entry = First;
  UINTN Saved = First;
  UINT32 Power = 1;
  UINT32 Distance = 0;
  for (;;) {
    if (EntryWordSum(Entry) != 0) {
      return false;
    }
    const UINT64 Length = EntryLength(Entry);
    const UINT64 Address = EntryAddress(Entry);
    if (Address == 0) {
      return Length == 0;
    }
    // A 32-bit module cannot reach an address with upper bits set; its low half
    // would name the wrong memory.
    if ((Address >> 32) != 0) {
      return false;
    }
    UINT64 Next = 0;
    if (Length == 0) {
      Next = Address;
    } else {
      // Length < 2^32 here, so the sum is exact in 64 bits.
      if ((Length >> 32) != 0 || Address + Length >= FOUR_GIB) {
        return false;
      }
      Next = static_cast<UINT64>(Entry) + CAPSULE_ENTRY_SIZE;
    }
    if ((Next & 3) != 0 || Next > LAST_ENTRY_ADDRESS) {
      return false;
    }
    Entry = static_cast<UINTN>(Next);
    Distance++;
    if (Entry == Saved) {
      return false;
    }
    if (Distance == Power) {
      // Distinct entries are fewer than 2^32 / 24, so a loop is met before
      // Power could overflow.
      Saved = Entry;
      Power <<= 1;
      Distance = 0;
    }
  }
}

}  // namespace

extern "C" {

EFI_STATUS EFIAPI GetCapsuleDescriptors(EFI_PEI_SERVICES **PeiServices, CAPSULE_BLOCK_DESCRIPTOR **Descriptors) {
  UINT64 Value = 0;
  if (EFI_ERROR(ReadCapsuleUpdateData(PeiServices, &Value))) {
    return EFI_NOT_FOUND;
  }
  if (Descriptors == nullptr) {
    return EFI_SUCCESS;
  }
  // Address 0 would be a null pointer; upper bits cannot be reached.
  if ((Value >> 32) != 0 || Value == 0 || (Value & 3) != 0 || Value > LAST_ENTRY_ADDRESS) {
    return EFI_NOT_FOUND;
  }
  const UINTN First = static_cast<UINTN>(Value);
  if (!IsValidList(First)) {
    return EFI_NOT_FOUND;
  }
  *Descriptors = reinterpret_cast<CAPSULE_BLOCK_DESCRIPTOR *>(First);
  return EntryAddress(First) == 0 ? EFI_NOT_FOUND : EFI_SUCCESS;
}

EFI_STATUS EFIAPI CheckCapsuleUpdate(EFI_PEI_SERVICES **PeiServices) {
  return GetCapsuleDescriptors(PeiServices, nullptr);
}

EFI_STATUS EFIAPI CountCapsuleBlocks(const CAPSULE_BLOCK_DESCRIPTOR *Descriptors, UINTN *Count, UINT64 *TotalSize) {
  UINTN Entry = reinterpret_cast<UINTN>(Descriptors);
  if (EntryAddress(Entry) == 0) {
    return EFI_NOT_FOUND;
  }
  UINTN Blocks = 0;
  UINT64 Sum = 0;  // each Length < 2^32 and fewer than 2^28 blocks: no wrap
  for (;;) {
    const UINT64 Address = EntryAddress(Entry);
    if (Address == 0) {
      break;
    }
    const UINT64 Length = EntryLength(Entry);
    if (Length == 0) {
      Entry = static_cast<UINTN>(Address);
    } else {
      Blocks++;
      Sum += Length;
      Entry += CAPSULE_ENTRY_SIZE;
    }
  }
  if (Blocks == 0) {
    return EFI_NOT_FOUND;
  }
  if (Count != nullptr) {
    *Count = Blocks;
  }
  if (TotalSize != nullptr) {
    *TotalSize = Sum;
  }
  return EFI_SUCCESS;
}

}  // extern "C"
