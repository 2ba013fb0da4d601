// The flash as the variable store and the slot checks see it: read any bytes,
// erase one block, program bytes that are erased. The pflash command driver
// provides one (PflashDriver.h); the host tools provide one over an image in
// memory, and the tests one over the host model of the device.
#pragma once

#include "support/Base.h"

struct FLASH_DEVICE {
  VOID *Context;
  UINT32 Size;       // bytes; every offset below is from the flash's first byte
  UINT32 BlockSize;  // bytes one erase clears; a power of two
  // Bytes one program operation can take, aligned to this size (a power of
  // two): writers that program whole windows spend the fewest operations.
  UINT32 ProgramWindow;
  // Copies Length bytes at Offset into Buffer. EFI_INVALID_PARAMETER when the
  // range leaves the flash.
  EFI_STATUS (*Read)(VOID *Context, UINT32 Offset, VOID *Buffer, UINT32 Length);
  // Erases the block at Offset (a multiple of BlockSize) to 0xFF and checks it.
  EFI_STATUS (*EraseBlock)(VOID *Context, UINT32 Offset);
  // Programs Length bytes from Data (anywhere, the flash itself included) at
  // Offset and checks them; the bytes there must be erased. Programming only
  // clears bits: on a part that ANDs, as real NOR flash does, a byte that is
  // not erased ends up as the AND of old and new.
  EFI_STATUS (*Program)(VOID *Context, UINT32 Offset, const VOID *Data, UINT32 Length);
};

// Errors every FLASH_DEVICE may return beside EFI_INVALID_PARAMETER:
//   EFI_DEVICE_ERROR   the device reported an error, or read back other bytes
//                      than it was to write (the bytes there are unknown);
//   EFI_ABORTED        the power was cut (the driver's budget of operations is
//                      spent): nothing more was done and nothing more will be;
//   EFI_UNSUPPORTED    a flash that cannot be written (an image read for show).

// True when Length bytes at Offset lie inside Flash.
inline bool FlashRangeInside(const FLASH_DEVICE *Flash, UINT32 Offset, UINT32 Length) {
  return Offset <= Flash->Size && Length <= Flash->Size - Offset;
}
