// The PPIs of other modules that the board provides to the capsule module,
// each a small object of its own installed into the Foundation: the read-only
// variable PPI (its one variable, "CapsuleUpdateData", from fw_cfg, or the
// variables of the board's store), the key provider (keys from fw_cfg or the
// boot block's key record) and the file loader (loads a relocated copy of
// a firmware file's PE32 image into the Foundation's pages).
#pragma once

#include "support/PeiServices.h"

constexpr UINT32 BOARD_MAXIMUM_KEYS = 4;
constexpr UINT32 BOARD_KEY_BYTES = 256;

// The operating system's capsule variable, as the module reads it:
// "CapsuleUpdateData" of vendor 711C703F-C285-4B10-A3B0-36ECBD3C8BE2, 8 bytes,
// the address of the capsule's first descriptor array.
constexpr EFI_GUID BOARD_CAPSULE_VENDOR_GUID = {
    0x711C703F, 0xC285, 0x4B10, {0xA3, 0xB0, 0x36, 0xEC, 0xBD, 0x3C, 0x8B, 0xE2}};
constexpr CHAR16 BOARD_CAPSULE_UPDATE_DATA[] = u"CapsuleUpdateData";

// Installs the variable PPI; with HasValue, "CapsuleUpdateData" under the
// capsule vendor GUID holds the 8 bytes of Value, else it does not exist.
// Pi: PI's read-only variable PPI over the same variable, in its place.
void InstallVariablePpi(bool HasValue, UINT64 Value, bool Pi);

struct VARIABLE_STORE;
// Installs the variable PPI over Store (mounted; it must outlive the boot's
// PEI phase): every variable of the store, read as StoreGet reads it.
void InstallStoreVariablePpi(const VARIABLE_STORE *Store);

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
