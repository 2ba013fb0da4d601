// The operating system's side of an update, as a stand-in run after the
// board's PEI phase: the capsule the operating system offers (fw_cfg's
// opt/capsule/offer, as a file it read) placed in RAM as an operating system
// places it for the capsule call, and the call's effect on the platform: the
// list's address stored in "CapsuleUpdateData" through the variable store.
// The caller then warm-resets.
#pragma once

#include "platform-core/flash/SlotState.h"

// Takes up the offer when there is one this board has not taken up before
// (its 16-byte mark is not State->OfferMark): records the mark in the slot
// state (one store write, so that the offer, still there after the reset, is
// not taken up twice), scatters the capsule's pages at random over RAM from
// BOARD_CAPSULE_RAM_BASE to RamEnd outside the Foundation's memory, each data
// block one page, the descriptor arrays in pages of their own (169 blocks and
// a continuation or end entry each), and sets "CapsuleUpdateData" to the
// first array's address. *TakenUp says whether it did. An offer that is too
// small or larger than BOARD_CAPSULE_MAX_BYTES is left, with a line saying
// so. Store errors as StoreSet's.
[[nodiscard]] EFI_STATUS TakeUpCapsuleOffer(VARIABLE_STORE *Store, SLOT_STATE *State, UINT64 RamEnd, bool *TakenUp);
