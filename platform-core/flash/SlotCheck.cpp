/*
 * Judges, chooses and replaces the firmware volumes held in the two flash slots. SlotCheck reduces
 * a slot to a SLOT_VOLUME, SlotChooseBoot weighs two of those against the stored SLOT_STATE, and
 * SlotSwitch joins SlotWrite, SlotCheck and the state's store writes into one update. Surviving a
 * power cut depends on their order: the intent is stored before the first erase, the slot's first
 * window is programmed last, and the active slot changes only after the hash read back matches.
 * SlotNoteInterrupted closes an update that was cut before its end.
 */
#include "platform-core/flash/SlotCheck.h"

#include "crypto/hash/Sha256.h"
#include "platform-core/FirmwareFileSystem.h"
#include "platform-core/flash/FlashMap.h"

namespace {

// Bytes of a slot read per step of its hash, and the most of a header read.
constexpr UINT32 CHUNK = FLASH_PROGRAM_WINDOW;

VOID Clear(VOID *Buffer, UINT32 Length) {
  UINT8 *Bytes = static_cast<UINT8 *>(Buffer);
  for (UINT32 I = 0; I < Length; I++) {
    Bytes[I] = 0;
  }
}

bool SameBytes(const UINT8 *A, const UINT8 *B, UINT32 Length) {
  for (UINT32 I = 0; I < Length; I++) {
    if (A[I] != B[I]) {
      return false;
    }
  }
  return true;
}

bool Erased(const UINT8 *Bytes, UINT32 Length) {
  for (UINT32 I = 0; I < Length; I++) {
    if (Bytes[I] != 0xFF) {
      return false;
    }
  }
  return true;
}

// SHA-256 of Length bytes at Data, into Digest.
VOID Digest(const UINT8 *Data, UINT32 Length, UINT8 Digest[32]) {
  SHA256_CONTEXT Context;
  UINT8 *Result = nullptr;
  (VOID) Sha256Init(&Context);
  (VOID) Sha256UpdateFinal(&Context, Data, Length, &Result);
  // The hash comes back through a pointer, so its bytes are copied out while Context is still in
  // scope.
  for (UINT32 I = 0; I < 32; I++) {
    Digest[I] = Result[I];
  }
}

bool Eligible(const SLOT_STATE *State, const SLOT_VOLUME &Volume, UINT8 Slot) {
  if (Volume.Fault != VOLUME_FAULT_NONE) {
    return false;
  }
  // A valid header says nothing about the bytes after it, so a slot under update must also match
  // the recorded length and hash.
  if (State->Update == SLOT_UPDATE_WRITING && State->TargetSlot == Slot) {
    return Volume.FvLength == State->TargetLength && SameBytes(Volume.Sha256, State->TargetSha256, 32);
  }
  return true;
}

// The state with nothing pending and Result, Reason and Status as the last result.
VOID Settle(SLOT_STATE *State, UINT8 Result, UINT8 Reason, EFI_STATUS Status) {
  State->Update = SLOT_UPDATE_NONE;
  // SlotStateHolds accepts an idle state only with target slot 0, so leaving the old target here
  // would make SlotStateWrite refuse the state.
  State->TargetSlot = 0;
  State->TargetLength = 0;
  Clear(State->TargetSha256, sizeof(State->TargetSha256));
  State->LastResult = Result;
  State->LastReason = Reason;
  State->LastStatus = static_cast<UINT32>(Status);
}

// Records a refusal for Reason and returns Returned, or the store's error.
EFI_STATUS Refuse(VARIABLE_STORE *Store, SLOT_STATE *State, UINT8 Reason, EFI_STATUS Why, EFI_STATUS Returned) {
  Settle(State, SLOT_RESULT_REFUSED, Reason, Why);
  const EFI_STATUS Written = SlotStateWrite(Store, State);
  // A failed store write takes precedence, since the refusal was then not recorded.
  return EFI_ERROR(Written) ? Written : Returned;
}

}  // namespace

extern "C" {

EFI_STATUS SlotCheck(const FLASH_DEVICE *Flash, UINT8 Slot, SLOT_VOLUME *Volume) {
  Clear(Volume, sizeof(*Volume));
  // Starts out as a fault, so a read error on any return below leaves the volume unusable; only a
  // completed hash clears it.
  Volume->Fault = VOLUME_FAULT_SIGNATURE;
  const UINT32 Base = FlashSlotOffset(Slot);
  UINT8 Chunk[CHUNK];
  EFI_STATUS Status = Flash->Read(Flash->Context, Base, Chunk, sizeof(Chunk));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT64 FvLength;
  const UINT8 Fault = VolumeHeaderFault(Chunk, sizeof(Chunk), FLASH_SLOT_SIZE, &FvLength);
  Volume->FvLength = FvLength;
  if (Fault != VOLUME_FAULT_NONE) {
    Volume->Fault = Fault;
    return EFI_SUCCESS;
  }
  SHA256_CONTEXT Context;
  (VOID) Sha256Init(&Context);
  const UINT32 Length = static_cast<UINT32>(FvLength);  // at most a slot's size
  for (UINT32 Done = 0; Done < Length;) {
    // The last piece may be short: 600 bytes are hashed as 256, 256 and 88. The first chunk is
    // read again, as the hash starts at offset 0.
    const UINT32 Piece = Length - Done < CHUNK ? Length - Done : CHUNK;
    Status = Flash->Read(Flash->Context, Base + Done, Chunk, Piece);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    (VOID) Sha256Update(&Context, Chunk, Piece);
    Done += Piece;
  }
  UINT8 *Result = nullptr;
  (VOID) Sha256Final(&Context, &Result);
  for (UINT32 I = 0; I < 32; I++) {
    Volume->Sha256[I] = Result[I];
  }
  Volume->Fault = VOLUME_FAULT_NONE;
  return EFI_SUCCESS;
}

SLOT_CHOICE SlotChooseBoot(const SLOT_STATE *State, const SLOT_VOLUME Volumes[FLASH_SLOT_COUNT]) {
  const UINT8 Active = State->ActiveSlot;
  // Maps 0 to 1 and 1 to 0. ActiveSlot must be one of these, as SlotStateHolds ensures; 2 would
  // give index 255.
  const UINT8 Other = static_cast<UINT8>(1 - Active);
  if (Eligible(State, Volumes[Active], Active)) {
    return {true, Active, false};
  }
  if (Eligible(State, Volumes[Other], Other)) {
    return {true, Other, true};
  }
  return {false, 0, false};
}

EFI_STATUS SlotWrite(const FLASH_DEVICE *Flash, UINT8 Slot, const UINT8 *Volume, UINT32 Length) {
  if (Slot > SLOT_B || Length == 0 || Length > FLASH_SLOT_SIZE || Volume == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT32 Base = FlashSlotOffset(Slot);
  // Erases whole blocks, so a length that ends inside one clears the rest of it too: with
  // 4096-byte blocks, 5000 bytes erase the blocks at 0 and 4096.
  for (UINT32 Block = 0; Block < Length; Block += Flash->BlockSize) {
    const EFI_STATUS Status = Flash->EraseBlock(Flash->Context, Base + Block);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  // Window 0 last; a window of erased bytes is left as the erase left it.
  for (UINT32 Pass = 0; Pass < 2; Pass++) {
    // For 600 bytes, pass 0 programs the windows at 256 and 512 (88 bytes) and pass 1 the one at
    // 0. Up to 256 bytes, pass 0 does nothing.
    for (UINT32 At = Pass == 0 ? CHUNK : 0; At < (Pass == 0 ? Length : CHUNK); At += CHUNK) {
      const UINT32 Piece = Length - At < CHUNK ? Length - At : CHUNK;
      if (!Erased(Volume + At, Piece)) {
        const EFI_STATUS Status = Flash->Program(Flash->Context, Base + At, Volume + At, Piece);
        if (EFI_ERROR(Status)) {
          return Status;
        }
      }
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS SlotSwitch(VARIABLE_STORE *Store, SLOT_STATE *State, const UINT8 *Volume, UINT32 Length) {
  UINT64 FvLength;
  const UINT8 Fault = VolumeHeaderFault(Volume, Length, FLASH_SLOT_SIZE, &FvLength);
  if (Fault == VOLUME_FAULT_TOO_LARGE) {
    return Refuse(Store, State, SLOT_REASON_TOO_LARGE, EFI_BAD_BUFFER_SIZE, EFI_BAD_BUFFER_SIZE);
  }
  FV_VOLUME Parsed;
  // The header must pass before FvLength is compared, and the length must match before the whole
  // volume is walked.
  if (Fault != VOLUME_FAULT_NONE || FvLength != Length ||
      FvParseVolume(Volume, Length, &Parsed, nullptr) != FV_FAULT::NONE) {
    return Refuse(Store, State, SLOT_REASON_NOT_A_VOLUME, EFI_VOLUME_CORRUPTED, EFI_VOLUME_CORRUPTED);
  }
  const UINT8 Target = static_cast<UINT8>(1 - State->ActiveSlot);
  State->Update = SLOT_UPDATE_WRITING;
  State->TargetSlot = Target;
  State->TargetLength = Length;
  Digest(Volume, Length, State->TargetSha256);
  // This must reach the store before SlotWrite erases anything; after a cut, the record is what
  // marks the target slot as unfinished.
  EFI_STATUS Status = SlotStateWrite(Store, State);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = SlotWrite(Store->Flash, Target, Volume, Length);
  SLOT_VOLUME Written;
  if (!EFI_ERROR(Status)) {
    Status = SlotCheck(Store->Flash, Target, &Written);
    // Compares what the flash now holds with the digest taken from the caller's buffer, so a write
    // that reported success but left other bytes still fails.
    if (!EFI_ERROR(Status) && (Written.Fault != VOLUME_FAULT_NONE || Written.FvLength != Length ||
                               !SameBytes(Written.Sha256, State->TargetSha256, 32))) {
      Status = EFI_DEVICE_ERROR;
    }
  }
  // Nothing is settled after a cut: the stored record stays at "writing", for SlotNoteInterrupted
  // to find on the next boot.
  if (Status == EFI_ABORTED) {
    return Status;
  }
  if (EFI_ERROR(Status)) {
    return Refuse(Store, State, SLOT_REASON_WRITE_FAILED, Status, Status);
  }
  State->ActiveSlot = Target;
  // Settling also clears the target, which now equals ActiveSlot, a pair SlotStateHolds rejects
  // while writing. The switch and its result then go out in one store write.
  Settle(State, SLOT_RESULT_APPLIED, SLOT_REASON_NONE, EFI_SUCCESS);
  return SlotStateWrite(Store, State);
}

bool SlotNoteInterrupted(VARIABLE_STORE *Store, SLOT_STATE *State, EFI_STATUS *Status) {
  *Status = EFI_SUCCESS;
  if (State->Update != SLOT_UPDATE_WRITING) {
    return false;
  }
  // ActiveSlot stays as it was. The target's length and digest are cleared, so a later
  // SlotChooseBoot on this state can no longer compare the slot with them.
  Settle(State, SLOT_RESULT_INTERRUPTED, SLOT_REASON_POWER_LOST, EFI_ABORTED);
  *Status = SlotStateWrite(Store, State);
  return true;
}

}  // extern "C"
