// The "CapD" header that coalescing lays in front of the gathered capsule, and
// that authentication and the hand-off read back.
#pragma once

#include "support/Base.h"

// The header in front of the gathered capsule; CapsuleSize bytes of data follow.
struct CAPSULE_PRIVATE_DATA {
  UINT32 Signature;  // "CapD"
  UINT32 CapsuleSize;
};
static_assert(sizeof(CAPSULE_PRIVATE_DATA) == 8);
static_assert(OFFSET_OF(CAPSULE_PRIVATE_DATA, Signature) == 0);
static_assert(OFFSET_OF(CAPSULE_PRIVATE_DATA, CapsuleSize) == 4);

constexpr UINT32 CAPSULE_PRIVATE_DATA_SIGNATURE = SignatureOf('C', 'a', 'p', 'D');
