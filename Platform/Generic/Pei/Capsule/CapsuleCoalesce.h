// Coalescing: gathers the capsule's scattered blocks behind a "CapD" header
// near the top of the caller's range (CapsuleCoalesce, declared with the other
// services in CapsuleServices.h).
#pragma once

#include "Platform/Generic/Pei/Capsule/CapsuleDescriptors.h"
#include "support/PeiServices.h"

// The header in front of the gathered capsule; CapsuleSize bytes of data follow.
struct CAPSULE_PRIVATE_DATA {
  UINT32 Signature;  // "CapD"
  UINT32 CapsuleSize;
};
static_assert(sizeof(CAPSULE_PRIVATE_DATA) == 8);
static_assert(OFFSET_OF(CAPSULE_PRIVATE_DATA, Signature) == 0);
static_assert(OFFSET_OF(CAPSULE_PRIVATE_DATA, CapsuleSize) == 4);

constexpr UINT32 CAPSULE_PRIVATE_DATA_SIGNATURE = SignatureOf('C', 'a', 'p', 'D');

// Ranges starting below this address are raised to it.
constexpr UINTN CAPSULE_LOWEST_RANGE = 0x100000;
