// The PPIs of other modules that the board provides to the capsule module,
// each a small object of its own installed into the Foundation: the read-only
// variable PPI (its one variable, "CapsuleUpdateData", from fw_cfg), the key
// provider (keys from fw_cfg) and the file loader (loads a relocated copy of
// a firmware file's PE32 image into the Foundation's pages).
#pragma once

#include "support/PeiServices.h"

constexpr UINT32 BOARD_MAXIMUM_KEYS = 4;
constexpr UINT32 BOARD_KEY_BYTES = 256;

// Installs the variable PPI; with HasValue, "CapsuleUpdateData" under the
// capsule vendor GUID holds the 8 bytes of Value, else it does not exist.
// Pi: PI's read-only variable PPI over the same variable, in its place.
void InstallVariablePpi(bool HasValue, UINT64 Value, bool Pi);

// Installs the key provider serving Count keys (at most BOARD_MAXIMUM_KEYS),
// Keys[I] being Sizes[I] bytes (at most BOARD_KEY_BYTES), under the capsule
// key namespace. The bytes are copied.
void InstallKeyProvider(const UINT8 (*Keys)[BOARD_KEY_BYTES], const UINT32 *Sizes, UINT32 Count);

struct BOARD_LOADED_IMAGE {
  UINT32 Base;
  UINT32 Size;
  UINT32 EntryPoint;
};

// Installs the file loader; the module shadows itself as it appears. Pi:
// PI's load-file PPI over the same loader, in its place (the PI adapter then
// installs the module's).
EFI_STATUS InstallFileLoader(bool Pi);
// The images the loader has loaded, in order; *Count of them.
const BOARD_LOADED_IMAGE *LoadedImages(UINT32 *Count);
