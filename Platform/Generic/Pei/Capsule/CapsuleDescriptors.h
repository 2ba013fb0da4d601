// The capsule's block-descriptor list: the entry format, discovery of the list
// through the "CapsuleUpdateData" variable, and walks over a checked chain.
#pragma once

#include "support/PeiServices.h"
#include "support/ReadOnlyVariablePpi.h"

// One entry of the list. Checksum makes the six 32-bit words of the entry add
// up to 0 modulo 2^32. Address 0 is the end entry, Length 0 (with a non-zero
// Address) a link to the next array, anything else a data block.
struct CAPSULE_BLOCK_DESCRIPTOR {
  UINT64 Length;
  UINT64 Address;
  UINT64 Checksum;
};
static_assert(sizeof(CAPSULE_BLOCK_DESCRIPTOR) == 24);
static_assert(OFFSET_OF(CAPSULE_BLOCK_DESCRIPTOR, Length) == 0);
static_assert(OFFSET_OF(CAPSULE_BLOCK_DESCRIPTOR, Address) == 8);
static_assert(OFFSET_OF(CAPSULE_BLOCK_DESCRIPTOR, Checksum) == 16);

constexpr UINTN CAPSULE_ENTRY_SIZE = sizeof(CAPSULE_BLOCK_DESCRIPTOR);

// Entries are reached by address through these accessors: once coalescing has
// moved an array it may lie at any byte address, and a discovered one is only
// known to be 4-byte aligned.
typedef unsigned long long __attribute__((aligned(1), may_alias)) CAPSULE_UNALIGNED_UINT64;
typedef unsigned int __attribute__((aligned(1), may_alias)) CAPSULE_UNALIGNED_UINT32;

inline UINT64 EntryLength(UINTN Entry) { return *reinterpret_cast<const CAPSULE_UNALIGNED_UINT64 *>(Entry); }
inline UINT64 EntryAddress(UINTN Entry) { return *reinterpret_cast<const CAPSULE_UNALIGNED_UINT64 *>(Entry + 8); }
inline VOID SetEntryLength(UINTN Entry, UINT64 Value) { *reinterpret_cast<CAPSULE_UNALIGNED_UINT64 *>(Entry) = Value; }
inline VOID SetEntryAddress(UINTN Entry, UINT64 Value) {
  *reinterpret_cast<CAPSULE_UNALIGNED_UINT64 *>(Entry + 8) = Value;
}

extern "C" {

extern const EFI_GUID CapsuleVendorGuid;        // 711C703F-C285-4B10-A3B0-36ECBD3C8BE2
extern const CHAR16 CapsuleUpdateDataName[18];  // "CapsuleUpdateData", NUL-terminated

// Reads "CapsuleUpdateData" (8 bytes) through the read-only variable PPI. With
// Descriptors null, EFI_SUCCESS only says that the variable could be read.
// Otherwise the list it points to is checked (alignment, checksums, end entry,
// blocks and entries below 4 GiB, upper address halves 0, no loop) and on
// EFI_SUCCESS *Descriptors holds its first entry. EFI_NOT_FOUND on any failure;
// *Descriptors is also set for a checked list whose first entry is the end.
EFI_STATUS EFIAPI GetCapsuleDescriptors(EFI_PEI_SERVICES **PeiServices, CAPSULE_BLOCK_DESCRIPTOR **Descriptors);

// Counts the data entries of a chain that passed GetCapsuleDescriptors' checks
// and adds up their lengths (without wrapping). Count and TotalSize may be null.
// EFI_NOT_FOUND when the first entry's Address is 0 or there is no data entry.
EFI_STATUS EFIAPI CountCapsuleBlocks(const CAPSULE_BLOCK_DESCRIPTOR *Descriptors, UINTN *Count, UINT64 *TotalSize);

}  // extern "C"
