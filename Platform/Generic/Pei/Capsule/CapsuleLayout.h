// What coalescing and its gather share: the layout of the caller's range and
// the copy that moves bytes within it.
#pragma once

#include "support/PeiServices.h"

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

// Copies through the PEI services' CopyMem; the ranges must be disjoint.
inline VOID CapsuleCopy(EFI_PEI_SERVICES **PeiServices, UINTN Destination, UINT64 Source, UINT64 Length) {
  (*PeiServices)
      ->CopyMem(reinterpret_cast<VOID *>(Destination), reinterpret_cast<const VOID *>(static_cast<UINTN>(Source)),
                static_cast<UINTN>(Length));
}

// Starts loading the first bytes of the Length bytes at Source, at most two
// cache lines, into the cache: a hint (SSE's prefetcht0) that never faults,
// whatever the address, and changes no byte. A copy that follows soon finds
// the page walk and the first memory accesses done, and the processor's own
// prefetching already streaming the rest of the page.
inline VOID CapsulePrefetchStart(UINT64 Source, UINT64 Length) {
  const UINTN Address = static_cast<UINTN>(Source);
  __asm__ volatile("prefetcht0 (%0)" : : "r"(Address));
  if (Length > 64) {
    __asm__ volatile("prefetcht0 64(%0)" : : "r"(Address));
  }
}
