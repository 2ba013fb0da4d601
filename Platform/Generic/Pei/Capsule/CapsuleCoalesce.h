// Coalescing: gathers the capsule's scattered blocks behind a "CapD" header
// near the top of the caller's range (CapsuleCoalesce, declared with the other
// services in CapsuleServices.h).
#pragma once

#include "Platform/Generic/Pei/Capsule/CapsuleDescriptors.h"
#include "Platform/Generic/Pei/Capsule/CapsulePrivateData.h"
#include "support/PeiServices.h"

// Ranges starting below this address are raised to it.
constexpr UINTN CAPSULE_LOWEST_RANGE = 0x100000;

// The places that coalescing works with, all inside the caller's range.
struct CAPSULE_COALESCE_LAYOUT {
  UINTN Base;        // start of the range and of the flat list
  UINT64 End;        // end of the range, at most 2^32
  UINTN ListEnd;     // end of the list area, start of move area 1
  UINTN Area2Start;  // start of move area 2: one free entry above the list area
  UINTN ImageStart;  // the header's place; move area 2 ends here
  UINTN ImageSize;
  UINTN Entries;  // data entries of the flat list, the header's included
};

// Ranges of ASize bytes at A and BSize bytes at B share a byte; touching ones do not.
inline bool CapsuleOverlaps(UINT64 A, UINT64 ASize, UINT64 B, UINT64 BSize) { return A < B + BSize && B < A + ASize; }

// Copies through the PEI services' CopyMem; the ranges must be disjoint.
inline VOID CapsuleCopy(EFI_PEI_SERVICES **PeiServices, UINTN Destination, UINT64 Source, UINT64 Length) {
  (*PeiServices)
      ->CopyMem(reinterpret_cast<VOID *>(Destination), reinterpret_cast<const VOID *>(static_cast<UINTN>(Source)),
                static_cast<UINTN>(Length));
}
