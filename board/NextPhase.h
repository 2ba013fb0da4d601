// The next boot phase's part of an update, as a stand-in run after the
// board's PEI phase on a flash-update boot: the capsule-volume HOB's volume
// written to the slot the board did not boot from, read back and made the
// active slot (SlotSwitch), or the reason there is none recorded; then
// "CapsuleUpdateData" deleted.
#pragma once

#include "board/ModuleBoot.h"
#include "platform-core/flash/SlotState.h"

struct UPDATE_OUTCOME {
  const char *Write;          // "applied", "refused", or null when no volume came through
  const char *Reason;         // why, for a refusal; else null
  const char *FailedService;  // with no volume: the service that failed, else null
  EFI_STATUS FailedStatus;    // and what it returned
  bool ResetNeeded;           // a slot was switched: the next boot must run the new volume
};

// Acts on Results (the services' outcomes on this flash-update boot). With a
// capsule-volume HOB: its volume (the HOB's first FvLength bytes; the
// signature trailer after it is not kept) goes through SlotSwitch, which
// refuses, recording why, one that is not a valid volume or does not fit a
// slot, and otherwise writes, checks and activates it ("applied", a reset
// needed). Without one: the slot state records the update rejected, with the
// first service that failed. Either way "CapsuleUpdateData" is deleted last.
// *State is the store's state, in and out; store and flash errors returned.
[[nodiscard]] EFI_STATUS RunNextPhase(VARIABLE_STORE *Store, SLOT_STATE *State, const SERVICE_RESULTS &Results,
                                      UPDATE_OUTCOME *Outcome);
