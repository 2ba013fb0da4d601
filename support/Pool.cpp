/*
 * Forwards allocations to the PEI services and ignores frees.
 */
#include "support/Pool.h"

extern "C" {

VOID *PoolAlloc(EFI_PEI_SERVICES **PeiServices, UINTN Size) {
  // Preset because a failing AllocatePool may not write it.
  VOID *Buffer = nullptr;
  (VOID)(*PeiServices)->AllocatePool(PeiServices, Size, &Buffer);
  return Buffer;
}

VOID PoolFree(VOID *Buffer) { (VOID) Buffer; }

}  // extern "C"
