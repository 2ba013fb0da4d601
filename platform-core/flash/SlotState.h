// The firmware-slot state: one variable of the store that says which slot
// the board boots, whether a slot is being written, which capsule offer the
// board last took up and how the last update ended. Every change is one
// store write, so a cut leaves the old state or the new one.
#pragma once

#include "platform-core/flash/VariableStore.h"

// 9D8ED5A9-E329-422E-90FA-20A05E5D1B7F: the vendor GUID of the board's own variables.
constexpr EFI_GUID BOARD_VARIABLE_GUID = {0x9D8ED5A9, 0xE329, 0x422E, {0x90, 0xFA, 0x20, 0xA0, 0x5E, 0x5D, 0x1B, 0x7F}};
constexpr CHAR16 SLOT_STATE_NAME[] = u"FirmwareSlots";
// The store's attributes for the board's variables: non-volatile, boot-service access.
constexpr UINT32 BOARD_VARIABLE_ATTRIBUTES = 0x3;

constexpr UINT8 SLOT_A = 0;
constexpr UINT8 SLOT_B = 1;

constexpr UINT8 SLOT_UPDATE_NONE = 0;
constexpr UINT8 SLOT_UPDATE_WRITING = 1;  // TargetSlot is being written with the volume described

// How the last update ended (LastResult), with why (LastReason).
constexpr UINT8 SLOT_RESULT_NONE = 0;         // no update yet
constexpr UINT8 SLOT_RESULT_APPLIED = 1;      // the volume is in the active slot
constexpr UINT8 SLOT_RESULT_REFUSED = 2;      // the volume was not written: it does not fit or is not one
constexpr UINT8 SLOT_RESULT_REJECTED = 3;     // no capsule came through the services
constexpr UINT8 SLOT_RESULT_INTERRUPTED = 4;  // the power was lost while the slot was written

constexpr UINT8 SLOT_REASON_NONE = 0;
constexpr UINT8 SLOT_REASON_TOO_LARGE = 1;       // the volume does not fit a slot
constexpr UINT8 SLOT_REASON_NOT_A_VOLUME = 2;    // no valid firmware volume header
constexpr UINT8 SLOT_REASON_SERVICE_FAILED = 3;  // a capsule service failed with LastStatus
constexpr UINT8 SLOT_REASON_WRITE_FAILED = 4;    // the slot could not be written or read back (LastStatus)
constexpr UINT8 SLOT_REASON_POWER_LOST = 5;      // the boot after the cut found the write unfinished

constexpr UINT32 SLOT_STATE_SIGNATURE = SignatureOf('S', 'L', 'O', 'T');
constexpr UINT16 SLOT_STATE_VERSION = 1;
constexpr UINT32 SLOT_OFFER_MARK_BYTES = 16;

struct SLOT_STATE {
  UINT32 Signature;        // SLOT_STATE_SIGNATURE
  UINT16 Version;          // SLOT_STATE_VERSION
  UINT8 ActiveSlot;        // SLOT_A or SLOT_B: the slot the board boots
  UINT8 Update;            // SLOT_UPDATE_NONE or SLOT_UPDATE_WRITING
  UINT8 TargetSlot;        // while writing, the slot written (never ActiveSlot); else 0
  UINT8 LastResult;        // SLOT_RESULT_*
  UINT8 LastReason;        // SLOT_REASON_*
  UINT8 Reserved;          // 0
  UINT32 LastStatus;       // the EFI_STATUS behind LastReason, else EFI_SUCCESS
  UINT64 TargetLength;     // while writing, the volume's FvLength; else 0
  UINT8 TargetSha256[32];  // while writing, SHA-256 of its FvLength bytes; else 0
  // The capsule offer the board took up last (what the offer carries to tell
  // one run's offer from another's, all zero before the first), so that an
  // offer still there after a warm reset is not taken up twice.
  UINT8 OfferMark[SLOT_OFFER_MARK_BYTES];
};
static_assert(OFFSET_OF(SLOT_STATE, Signature) == 0);
static_assert(OFFSET_OF(SLOT_STATE, Version) == 4);
static_assert(OFFSET_OF(SLOT_STATE, ActiveSlot) == 6);
static_assert(OFFSET_OF(SLOT_STATE, Update) == 7);
static_assert(OFFSET_OF(SLOT_STATE, TargetSlot) == 8);
static_assert(OFFSET_OF(SLOT_STATE, LastResult) == 9);
static_assert(OFFSET_OF(SLOT_STATE, LastReason) == 10);
static_assert(OFFSET_OF(SLOT_STATE, Reserved) == 11);
static_assert(OFFSET_OF(SLOT_STATE, LastStatus) == 12);
static_assert(OFFSET_OF(SLOT_STATE, TargetLength) == 16);
static_assert(OFFSET_OF(SLOT_STATE, TargetSha256) == 24);
static_assert(OFFSET_OF(SLOT_STATE, OfferMark) == 56);
static_assert(sizeof(SLOT_STATE) == 72);

extern "C" {

// The state of a flash just made: slot A active, nothing pending, no result.
VOID SlotStateInitial(SLOT_STATE *State);

// Whether State is one the board can act on: signature and version, slots in
// range, a target only while writing and never the active slot, a known
// result and reason, zero reserved bytes.
bool SlotStateHolds(const SLOT_STATE *State);

// Reads the state from Store. EFI_NOT_FOUND when the variable is absent;
// EFI_VOLUME_CORRUPTED when it is not one SLOT_STATE that holds.
[[nodiscard]] EFI_STATUS SlotStateRead(const VARIABLE_STORE *Store, SLOT_STATE *State);

// Writes State into Store with one store write. EFI_INVALID_PARAMETER for a
// state that does not hold; otherwise as StoreSet.
[[nodiscard]] EFI_STATUS SlotStateWrite(VARIABLE_STORE *Store, const SLOT_STATE *State);

// "A" or "B".
const char *SlotName(UINT8 Slot);
// "applied", "refused", "rejected", "interrupted", or null for SLOT_RESULT_NONE.
const char *SlotResultName(UINT8 Result);
// One sentence on Reason, or null for SLOT_REASON_NONE.
const char *SlotReasonText(UINT8 Reason);

}  // extern "C"
