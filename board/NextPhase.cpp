/*
 * Acts on how the capsule services ended and leaves the result in both the caller's outcome and
 * the stored slot state. With a HOB, the volume's length is settled first and SlotSwitch then
 * decides its fate; without one, FindFailure picks the service to blame and the rejection is
 * written to the store. Both paths meet at the deletion of the update variable, which a store or
 * flash error skips, so the variable is still there on the next boot.
 */
#include "board/NextPhase.h"

#include "board/BoardPpis.h"
#include "board/Serial.h"
#include "board/StatusText.h"
#include "platform-core/flash/FlashMap.h"
#include "platform-core/flash/SlotCheck.h"

namespace {

// The first service that ran and failed (the capsule came no further).
VOID FindFailure(const SERVICE_RESULTS &R, UPDATE_OUTCOME *Outcome) {
  const SERVICE_CALL *Calls[] = {&R.Check, &R.Coalesce, &R.Authenticate, &R.CreateState};
  const char *Names[] = {"CheckCapsuleUpdate", "CapsuleCoalesce", "CapsuleAuthenticate", "CapsuleCreateState"};
  // These defaults stand only when the loop finds no failure; a service that was not called is
  // skipped, not blamed.
  Outcome->FailedService = "CapsuleCreateState";
  Outcome->FailedStatus = EFI_NOT_FOUND;  // it succeeded yet added no capsule-volume HOB
  for (UINT32 I = 0; I < 4; I++) {
    if (Calls[I]->Ran && Calls[I]->Status != EFI_SUCCESS) {
      Outcome->FailedService = Names[I];
      Outcome->FailedStatus = Calls[I]->Status;
      return;
    }
  }
}

}  // namespace

EFI_STATUS RunNextPhase(VARIABLE_STORE *Store, SLOT_STATE *State, const SERVICE_RESULTS &Results,
                        UPDATE_OUTCOME *Outcome) {
  *Outcome = UPDATE_OUTCOME{nullptr, nullptr, nullptr, EFI_SUCCESS, false};
  EFI_STATUS Status = EFI_SUCCESS;
  if (Results.HasHob) {
    const UINT8 *Capsule = reinterpret_cast<const UINT8 *>(static_cast<UINTN>(Results.HobBase));
    // The volume alone: FvLength bytes when the header says so and the HOB
    // holds them; otherwise the whole HOB, which SlotSwitch then refuses.
    const UINT32 HobLength = Results.HobLength > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<UINT32>(Results.HobLength);
    // Stays 0 unless the header check fills it in; the check's own verdict is dropped because
    // SlotSwitch judges the volume again. A HOB of 0x101000 bytes with FvLength 0x100000 gives
    // 0x100000, while FvLength 0x200000 falls back to the full 0x101000.
    UINT64 FvLength = 0;
    (VOID) VolumeHeaderFault(Capsule, HobLength, FLASH_SLOT_SIZE, &FvLength);
    const UINT32 Length = FvLength != 0 && FvLength <= HobLength ? static_cast<UINT32>(FvLength) : HobLength;
    SerialWrite("board: next phase: the capsule-volume HOB's volume, ");
    SerialWriteDecimal(Length);
    SerialWrite(" bytes, to slot ");
    SerialWrite(SlotName(static_cast<UINT8>(1 - State->ActiveSlot)));
    SerialWrite("\n");
    Status = SlotSwitch(Store, State, Capsule, Length);
    // A refusal is a finished outcome, so it becomes EFI_SUCCESS and the variable is still
    // deleted. Both the recorded result and its status must match; any other error goes back to
    // the caller.
    if (Status == EFI_SUCCESS) {
      Outcome->Write = "applied";
      Outcome->ResetNeeded = true;
    } else if (State->LastResult == SLOT_RESULT_REFUSED && State->LastStatus == static_cast<UINT32>(Status)) {
      Outcome->Write = "refused";
      Outcome->Reason = SlotReasonText(State->LastReason);
      Status = EFI_SUCCESS;
    }
  } else {
    FindFailure(Results, Outcome);
    State->LastResult = SLOT_RESULT_REJECTED;
    State->LastReason = SLOT_REASON_SERVICE_FAILED;
    State->LastStatus = static_cast<UINT32>(Outcome->FailedStatus);
    Status = SlotStateWrite(Store, State);
    SerialWrite("board: next phase: no capsule-volume HOB: ");
    SerialWrite(Outcome->FailedService);
    SerialWrite(" returned ");
    SerialWrite(StatusText(Outcome->FailedStatus));
    SerialWrite("; booting on\n");
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = StoreDelete(Store, BOARD_CAPSULE_UPDATE_DATA, &BOARD_CAPSULE_VENDOR_GUID);
  // A variable that is already gone is what the deletion wanted, so it counts as success.
  return Status == EFI_NOT_FOUND ? EFI_SUCCESS : Status;
}
