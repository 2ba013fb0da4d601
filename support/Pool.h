// Pool memory through the PEI services. Pool memory lives until the end of PEI.
#pragma once

#include "support/PeiServices.h"

extern "C" {

// Asks AllocatePool for Size bytes. Returns the block, or null when the
// Foundation left its out pointer null (the service's status is not examined).
VOID *PoolAlloc(EFI_PEI_SERVICES **PeiServices, UINTN Size);

// Does nothing: pool memory cannot be given back in PEI.
VOID PoolFree(VOID *Buffer);

}  // extern "C"
