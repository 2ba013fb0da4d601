/*
 * Builds, validates, loads and saves the slot state, and puts its codes into words. SlotStateRead
 * and SlotStateWrite both pass the record through SlotStateHolds, so an inconsistent state is
 * neither accepted from the store nor written to it.
 */
#include "platform-core/flash/SlotState.h"

extern "C" {

VOID SlotStateInitial(SLOT_STATE *State) {
  UINT8 *Bytes = reinterpret_cast<UINT8 *>(State);
  // Zeroing every byte also sets the update, result, reason and offer mark to their "none" values.
  for (UINT32 I = 0; I < sizeof(*State); I++) {
    Bytes[I] = 0;
  }
  State->Signature = SLOT_STATE_SIGNATURE;
  State->Version = SLOT_STATE_VERSION;
  State->ActiveSlot = SLOT_A;
}

bool SlotStateHolds(const SLOT_STATE *State) {
  if (State->Signature != SLOT_STATE_SIGNATURE || State->Version != SLOT_STATE_VERSION || State->ActiveSlot > SLOT_B ||
      State->Reserved != 0 || State->LastResult > SLOT_RESULT_INTERRUPTED ||
      State->LastReason > SLOT_REASON_POWER_LOST) {
    return false;
  }
  if (State->Update == SLOT_UPDATE_WRITING) {
    // With slot 0 active only target 1 holds; target 0 would mean overwriting the slot the board
    // boots.
    return State->TargetSlot <= SLOT_B && State->TargetSlot != State->ActiveSlot;
  }
  // Any other Update value, such as 2, fails here.
  return State->Update == SLOT_UPDATE_NONE && State->TargetSlot == 0;
}

EFI_STATUS SlotStateRead(const VARIABLE_STORE *Store, SLOT_STATE *State) {
  UINT32 Bytes = sizeof(*State);
  const EFI_STATUS Status = StoreGet(Store, SLOT_STATE_NAME, &BOARD_VARIABLE_GUID, nullptr, &Bytes, State);
  // A stored variable larger than the struct shows up as EFI_BUFFER_TOO_SMALL, a smaller one as a
  // different byte count. StoreGet is handed State itself as the buffer, so use its contents only
  // on EFI_SUCCESS.
  if (Status == EFI_BUFFER_TOO_SMALL ||
      (Status == EFI_SUCCESS && (Bytes != sizeof(*State) || !SlotStateHolds(State)))) {
    return EFI_VOLUME_CORRUPTED;
  }
  return Status;
}

EFI_STATUS SlotStateWrite(VARIABLE_STORE *Store, const SLOT_STATE *State) {
  // Checked before the store is touched, so a bad state leaves the stored one in place.
  if (!SlotStateHolds(State)) {
    return EFI_INVALID_PARAMETER;
  }
  return StoreSet(Store, SLOT_STATE_NAME, &BOARD_VARIABLE_GUID, BOARD_VARIABLE_ATTRIBUTES, State, sizeof(*State));
}

// Any value other than SLOT_A reads as "B", so check the range first.
const char *SlotName(UINT8 Slot) { return Slot == SLOT_A ? "A" : "B"; }

const char *SlotResultName(UINT8 Result) {
  switch (Result) {
    case SLOT_RESULT_APPLIED:
      return "applied";
    case SLOT_RESULT_REFUSED:
      return "refused";
    case SLOT_RESULT_REJECTED:
      return "rejected";
    case SLOT_RESULT_INTERRUPTED:
      return "interrupted";
    // Codes outside the known set give null as well, so callers must test before printing.
    default:
      return nullptr;
  }
}

const char *SlotReasonText(UINT8 Reason) {
  switch (Reason) {
    case SLOT_REASON_TOO_LARGE:
      return "the capsule's volume does not fit a slot";
    case SLOT_REASON_NOT_A_VOLUME:
      return "the capsule holds no valid firmware volume";
    case SLOT_REASON_SERVICE_FAILED:
      return "a capsule service failed";
    case SLOT_REASON_WRITE_FAILED:
      return "the slot could not be written or read back";
    case SLOT_REASON_POWER_LOST:
      return "the power was lost while the slot was written";
    default:
      return nullptr;
  }
}

}  // extern "C"
