// The board's non-volatile variable store (format in StoreFormat.h) over any
// FLASH_DEVICE. Variables are named as the read-only variable PPI names them:
// a vendor GUID and a UCS-2 name, with attributes and 1 to 4096 bytes of data.
//
// What a cut leaves: every write (set, delete, reclaim) changes the flash
// only by programming erased bytes of one record or by switching the active
// bank with one header, so a write cut off at any point, a torn erase or
// program included, leaves the store holding either the old state or the new
// one, and the next mount reads it. Mount never writes: a torn record is
// skipped and a tail that is not erased is reclaimed by the next write, so a
// read-only reader sees the same variables as the board.
#pragma once

#include "platform-core/flash/FlashDevice.h"
#include "platform-core/flash/StoreFormat.h"

struct VARIABLE_STORE {
  const FLASH_DEVICE *Flash;
  UINT32 Offset;       // of bank 0 in the flash; bank 1 follows it
  UINT32 BankSize;     // bytes of each bank
  UINT32 Active;       // the active bank: 0 or 1
  UINT32 Generation;   // the active bank's
  UINT32 FreeOffset;   // where the next record goes, from the active bank's start
  BOOLEAN TailDirty;   // the bytes from FreeOffset on are not all erased
  UINT32 TornRecords;  // records skipped because their body failed its CRC
};

// One variable as the store lists it.
struct STORE_VARIABLE {
  EFI_GUID VendorGuid;
  CHAR16 Name[STORE_MAX_NAME_BYTES / 2];  // with its terminating 0
  UINT32 NameBytes;                       // the 0 included
  UINT32 DataBytes;
  UINT32 Attributes;
};

extern "C" {

// Erases both banks of BankSize bytes from Offset (whole erase blocks of
// Flash) and makes bank 0 the active one, empty, of generation 1; then
// mounts it into *Store. Flash errors as FLASH_DEVICE's.
[[nodiscard]] EFI_STATUS StoreFormat(VARIABLE_STORE *Store, const FLASH_DEVICE *Flash, UINT32 Offset, UINT32 BankSize);

// Finds the active bank of the two at Offset and reads its log into *Store;
// writes nothing. EFI_NOT_FOUND when neither bank has a header and both are
// erased (a flash never formatted); EFI_VOLUME_CORRUPTED when neither header
// holds otherwise; EFI_INVALID_PARAMETER for banks that are not whole erase
// blocks inside the flash or smaller than the largest record.
[[nodiscard]] EFI_STATUS StoreMount(VARIABLE_STORE *Store, const FLASH_DEVICE *Flash, UINT32 Offset, UINT32 BankSize);

// GetVariable: the variable's data into Data (*DataBytes in: its room; out:
// the data's size) and its attributes into *Attributes (when not null).
// EFI_NOT_FOUND for no such variable; EFI_BUFFER_TOO_SMALL, with *DataBytes
// set, when the room is short; EFI_INVALID_PARAMETER for a null Name, Guid or
// DataBytes, a name of no characters or more than 127, or a null Data with
// room for the data.
[[nodiscard]] EFI_STATUS StoreGet(const VARIABLE_STORE *Store, const CHAR16 *Name, const EFI_GUID *Guid,
                                  UINT32 *Attributes, UINT32 *DataBytes, VOID *Data);

// Lists the variables in the order of their records: *Cursor 0 to begin; each
// call fills *Variable and moves *Cursor past it. EFI_NOT_FOUND after the last.
[[nodiscard]] EFI_STATUS StoreNextVariable(const VARIABLE_STORE *Store, UINT32 *Cursor, STORE_VARIABLE *Variable);

// SetVariable: the variable takes DataBytes (1 to 4096) bytes at Data and
// Attributes, by one new record (nothing written when it holds them already).
// When the active bank has no room for it, or its tail must be reclaimed, the
// change is made by a reclaim that writes the new value in place of the old.
// EFI_INVALID_PARAMETER for a bad name (as StoreGet), no data or too much;
// EFI_OUT_OF_RESOURCES, nothing written, when the live variables with this
// value would not fit a bank; flash errors as FLASH_DEVICE's, after which the
// store holds the old value or the new and *Store must be mounted again.
[[nodiscard]] EFI_STATUS StoreSet(VARIABLE_STORE *Store, const CHAR16 *Name, const EFI_GUID *Guid, UINT32 Attributes,
                                  const VOID *Data, UINT32 DataBytes);

// Deletes the variable, by a deletion record or a reclaim that leaves it
// out. EFI_NOT_FOUND, nothing written, when it does not exist; otherwise as
// StoreSet.
[[nodiscard]] EFI_STATUS StoreDelete(VARIABLE_STORE *Store, const CHAR16 *Name, const EFI_GUID *Guid);

// Writes the live variables into the other bank and makes it the active one,
// dropping deleted, replaced and torn records and a dirty tail. Flash errors
// as FLASH_DEVICE's, the old bank staying active until the new is whole;
// EFI_OUT_OF_RESOURCES when the generation would wrap.
[[nodiscard]] EFI_STATUS StoreReclaim(VARIABLE_STORE *Store);

// The bytes the live variables take in a bank, its header included: what a
// reclaim leaves used.
UINT32 StoreLiveBytes(const VARIABLE_STORE *Store);

}  // extern "C"
