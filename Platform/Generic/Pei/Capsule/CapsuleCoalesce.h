// Coalescing: gathers the capsule's scattered blocks behind a "CapD" header
// near the top of the caller's range (CapsuleCoalesce, declared with the other
// services in CapsuleServices.h).
#pragma once

#include "Platform/Generic/Pei/Capsule/CapsuleDescriptors.h"
#include "Platform/Generic/Pei/Capsule/CapsulePrivateData.h"
#include "support/PeiServices.h"

// Ranges starting below this address are raised to it.
constexpr UINTN CAPSULE_LOWEST_RANGE = 0x100000;
