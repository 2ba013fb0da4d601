// The firmware slots: judging the volume a slot holds as the board does at
// boot, choosing the slot to boot (the active one, or the other as a
// fallback), and switching to a new volume so that a cut at any point leaves
// a slot that boots.
#pragma once

#include "platform-core/flash/FlashMap.h"
#include "platform-core/flash/SlotState.h"
#include "platform-core/flash/VolumeHeader.h"

// A slot's volume as judged.
struct SLOT_VOLUME {
  UINT8 Fault;       // VOLUME_FAULT_NONE when the volume is valid
  UINT64 FvLength;   // the header's, whenever its signature holds; else 0
  UINT8 Sha256[32];  // SHA-256 of FvLength bytes when valid; else zero
};

// The slot to boot.
struct SLOT_CHOICE {
  BOOLEAN Found;     // false: neither slot can be booted
  UINT8 Slot;        // when found
  BOOLEAN Fallback;  // the active slot could not be booted; Slot is the other
};

extern "C" {

// Judges slot Slot's volume (VolumeHeaderFault over its first 256 bytes, for
// room of one slot) and, when valid, hashes its FvLength bytes. A header
// longer than 256 bytes counts as not holding. Flash read errors are
// returned, *Volume then not valid.
[[nodiscard]] EFI_STATUS SlotCheck(const FLASH_DEVICE *Flash, UINT8 Slot, SLOT_VOLUME *Volume);

// The slot to boot given the state and both slots' volumes (index by slot):
// the active slot when valid; otherwise the other, as a fallback, when valid.
// A slot that State says is being written counts as valid only when its
// length and digest are the ones the write was to leave, so a slot cut off
// half way is never booted.
SLOT_CHOICE SlotChooseBoot(const SLOT_STATE *State, const SLOT_VOLUME Volumes[FLASH_SLOT_COUNT]);

// Writes Length bytes of Volume (1 to a slot's size) into slot Slot: erases
// the blocks it covers, first block first, then programs every window that
// is not all 0xFF, the first window (which holds the header's signature)
// last, so the slot holds no valid header until the rest is in place.
// EFI_INVALID_PARAMETER for a length out of range; flash errors as
// FLASH_DEVICE's.
[[nodiscard]] EFI_STATUS SlotWrite(const FLASH_DEVICE *Flash, UINT8 Slot, const UINT8 *Volume, UINT32 Length);

// Makes Volume (Length bytes, the volume alone) the active slot's: records
// in the store that the other slot is being written (its length and
// digest), writes it, checks it, and makes it active with one store write,
// the result "applied". A volume that does not hold (its header, its
// FvLength not Length, or any file, as the platform core's walker judges a
// whole volume: FvParseVolume) or does not fit a slot is not written:
// the state records "refused" and why, and EFI_VOLUME_CORRUPTED or
// EFI_BAD_BUFFER_SIZE is returned. A write or check that fails records
// "refused" (SLOT_REASON_WRITE_FAILED) and returns the error; EFI_ABORTED
// (the power cut) returns at once. *State is the store's state, in and out.
[[nodiscard]] EFI_STATUS SlotSwitch(VARIABLE_STORE *Store, SLOT_STATE *State, const UINT8 *Volume, UINT32 Length);

// On the boot after a cut: when State says a slot was being written, records
// "interrupted" (SLOT_REASON_POWER_LOST) with nothing pending and returns
// true; else changes nothing and returns false. *Status: the store write's.
bool SlotNoteInterrupted(VARIABLE_STORE *Store, SLOT_STATE *State, EFI_STATUS *Status);

}  // extern "C"
