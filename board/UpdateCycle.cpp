/*
 * Runs one boot and gathers its outcome in a single BOOT_LINE, which RunUpdateCycle fills step by
 * step and WriteLine prints once. The static Store is mounted before the slot state, the capsule
 * variable or the variable PPI is used, since all of them read through it. One Status runs through
 * each group of flash writes, so that a failure skips the writes after it and a single FlashFailed
 * call reports it.
 */
#include "board/UpdateCycle.h"

#include "board/BoardExit.h"
#include "board/BoardFlash.h"
#include "board/BoardMemoryMap.h"
#include "board/BoardPpis.h"
#include "board/CapsuleOffer.h"
#include "board/Foundation.h"
#include "board/ModuleBoot.h"
#include "board/NextPhase.h"
#include "board/Processor.h"
#include "board/Serial.h"
#include "board/StatusText.h"
#include "platform-core/flash/BootKeyRecord.h"
#include "platform-core/flash/FlashMap.h"
#include "platform-core/flash/SlotCheck.h"
#include "support/KeyPolicyHob.h"

namespace {

// What one boot's JSON line says.
struct BOOT_LINE {
  bool Warm;
  EFI_BOOT_MODE BootMode;
  SERVICE_RESULTS Services;
  UPDATE_OUTCOME Update;
  const char *Interrupted;  // the reason when this boot found a slot write cut off
  SLOT_CHOICE Choice;
  // Copied from the chosen slot's volume, and printed only when Choice.Found.
  UINT8 Sha256[32];
};

VARIABLE_STORE Store;  // read by the variable PPI through the PEI phase

// Null becomes the bare JSON word null. Other text is quoted without escaping, so it must hold no
// quotes, backslashes or control characters.
VOID WriteString(const char *Text) {
  if (Text == nullptr) {
    SerialWrite("null");
    return;
  }
  SerialWrite("\"");
  SerialWrite(Text);
  SerialWrite("\"");
}

VOID WriteLine(const BOOT_LINE &L) {
  // Comes before the opening brace, so that whatever it writes stays outside the JSON object.
  WriteServiceTimes(L.Services);
  SerialWrite("{\"reset\": ");
  WriteString(L.Warm ? "warm" : "cold");
  SerialWrite(", \"boot_mode\": ");
  SerialWriteDecimal(L.BootMode);
  WriteServiceField("check", L.Services.Check);
  WriteServiceField("coalesce", L.Services.Coalesce);
  WriteServiceField("authenticate", L.Services.Authenticate);
  WriteServiceField("create_state", L.Services.CreateState);
  SerialWrite(", \"write\": ");
  // An interrupted write found at the start of the boot takes precedence over this boot's own
  // update result, here and in the reason below.
  WriteString(L.Interrupted != nullptr ? "interrupted" : L.Update.Write);
  SerialWrite(", \"reason\": ");
  if (L.Interrupted != nullptr) {
    WriteString(L.Interrupted);
  } else if (L.Update.FailedService != nullptr) {
    // Quoted by hand, because WriteString takes one string and this one is joined from three
    // pieces.
    SerialWrite("\"");
    SerialWrite(L.Update.FailedService);
    SerialWrite(" returned ");
    SerialWrite(StatusText(L.Update.FailedStatus));
    SerialWrite("\"");
  } else {
    WriteString(L.Update.Reason);
  }
  SerialWrite(", \"active_slot\": ");
  WriteString(L.Choice.Found ? SlotName(L.Choice.Slot) : nullptr);
  SerialWrite(", \"fallback\": ");
  SerialWrite(L.Choice.Fallback ? "true" : "false");
  SerialWrite(", \"volume_sha256\": ");
  if (L.Choice.Found) {
    SerialWrite("\"");
    for (UINT32 I = 0; I < 32; I++) {
      // High nibble first, so a byte 0xA5 prints as "a5".
      SerialWriteChar("0123456789abcdef"[L.Sha256[I] >> 4]);
      SerialWriteChar("0123456789abcdef"[L.Sha256[I] & 0xF]);
    }
    SerialWrite("\"");
  } else {
    SerialWrite("null");
  }
  SerialWrite("}\n");
}

[[noreturn]] VOID FlashFailed(const char *What, EFI_STATUS Status) {
  SerialWrite("board: ");
  SerialWrite(What);
  SerialWrite(" (");
  SerialWrite(StatusText(Status));
  SerialWrite(")\n");
  BoardExit(BOARD_EXIT_FLASH);
}

// Tests for presence alone; the value read is dropped. EFI_BUFFER_TOO_SMALL counts as present too:
// the variable exists but is longer than the 8 bytes offered.
bool HasCapsuleVariable() {
  UINT64 List;
  UINT32 Bytes = sizeof(List);
  const EFI_STATUS Status =
      StoreGet(&Store, BOARD_CAPSULE_UPDATE_DATA, &BOARD_CAPSULE_VENDOR_GUID, nullptr, &Bytes, &List);
  return Status == EFI_SUCCESS || Status == EFI_BUFFER_TOO_SMALL;
}

// The key provider and the key-policy HOB from the boot block's key record.
VOID InstallBootBlockKeys() {
  const auto *Keys = reinterpret_cast<const BOOT_KEY_RECORD *>(static_cast<UINTN>(FLASH_KEY_RECORD_ADDRESS));
  const UINT32 Sizes[BOOT_KEY_MAXIMUM] = {BOOT_KEY_BYTES, BOOT_KEY_BYTES};
  // The provider is given the record's keys and sizes directly, so the record's limits must fit
  // the provider's at compile time.
  static_assert(BOOT_KEY_BYTES == BOARD_KEY_BYTES && BOOT_KEY_MAXIMUM <= BOARD_MAXIMUM_KEYS);
  InstallKeyProvider(Keys->Keys, Sizes, Keys->KeyCount);
  KEY_POLICY_HOB_DATA Policy = {Keys->PrimaryKeyOnly};
  if (!FoundationAddGuidHob(&KeyPolicyHobGuid, &Policy, sizeof(Policy))) {
    BoardBootFailed("the HOB list has no room for the key-policy HOB", EFI_OUT_OF_RESOURCES);
  }
  SerialWrite("board: key provider with ");
  SerialWriteDecimal(Keys->KeyCount);
  SerialWrite(Keys->PrimaryKeyOnly != 0 ? " keys from the boot block, PrimaryKeyOnly 1\n"
                                        : " keys from the boot block, PrimaryKeyOnly 0\n");
}

}  // namespace

void RunUpdateCycle(UINT64 RamEnd) {
  BOOT_LINE Line = {};
  SetFlashWritable(true);
  const FLASH_DEVICE *Flash = StartBoardFlash(&Line.Warm);
  EFI_STATUS Status = StoreMount(&Store, Flash, FLASH_STORE_OFFSET, FLASH_STORE_BANK_SIZE);
  if (EFI_ERROR(Status)) {
    FlashFailed("the variable store cannot be read", Status);
  }
  SLOT_STATE State;
  Status = SlotStateRead(&Store, &State);
  if (EFI_ERROR(Status)) {
    FlashFailed("the store holds no firmware-slot state that holds", Status);
  }
  SLOT_VOLUME Volumes[FLASH_SLOT_COUNT];
  // Both slots are checked before the choice, which needs to know whether the other one can stand
  // in for the active one.
  for (UINT8 Slot = 0; Slot < FLASH_SLOT_COUNT; Slot++) {
    Status = SlotCheck(Flash, Slot, &Volumes[Slot]);
    if (EFI_ERROR(Status)) {
      FlashFailed("a slot cannot be read", Status);
    }
  }
  Line.Choice = SlotChooseBoot(&State, Volumes);
  if (!Line.Choice.Found) {
    SerialWrite("board: neither slot holds a volume the board can boot; stopping\n");
    // Line was zeroed at the start, so the fields of steps not reached print as zero, false or
    // null.
    WriteLine(Line);
    SerialWrite("board: flash operations ");
    SerialWriteDecimal(BoardFlashOperations());
    SerialWrite("\n");
    BoardExit(BOARD_EXIT_NO_SLOT);
  }
  for (UINT32 I = 0; I < 32; I++) {
    Line.Sha256[I] = Volumes[Line.Choice.Slot].Sha256[I];
  }
  SerialWrite("board: booting slot ");
  SerialWrite(SlotName(Line.Choice.Slot));
  SerialWrite(Line.Choice.Fallback ? ", the other slot's volume cannot be booted\n" : "\n");

  if (Line.Choice.Fallback) {
    // The slot booted becomes the active one, so that an update writes the other.
    State.ActiveSlot = Line.Choice.Slot;
    // An update still marked as writing into the slot now booted is dropped: that slot is now the
    // active one and cannot also be the target.
    if (State.Update == SLOT_UPDATE_WRITING && State.TargetSlot == Line.Choice.Slot) {
      State.Update = SLOT_UPDATE_NONE;
      State.TargetSlot = 0;
    }
    Status = SlotStateWrite(&Store, &State);
  }
  // Without a fallback, Status is still the success of the last SlotCheck, so this runs. After a
  // failed state write it is skipped and the error reaches the check below.
  if (!EFI_ERROR(Status) && SlotNoteInterrupted(&Store, &State, &Status)) {
    Line.Interrupted = SlotReasonText(SLOT_REASON_POWER_LOST);
  }
  const bool Pending = !EFI_ERROR(Status) && HasCapsuleVariable();
  // Pending stays true after the deletion, which is why the boot mode below tests Line.Warm again.
  if (Pending && !Line.Warm) {
    SerialWrite("board: cold boot: the capsule's pages are gone with RAM; deleting a stale \"CapsuleUpdateData\"\n");
    Status = StoreDelete(&Store, BOARD_CAPSULE_UPDATE_DATA, &BOARD_CAPSULE_VENDOR_GUID);
  }
  if (EFI_ERROR(Status)) {
    FlashFailed("the store cannot be written", Status);
  }
  // Closed before the module is booted and its services run; reopened only once RunServices has
  // returned.
  SetFlashWritable(false);

  Line.BootMode = Pending && Line.Warm ? BOOT_ON_FLASH_UPDATE : BOOT_WITH_FULL_CONFIGURATION;
  SerialWrite("board: boot mode ");
  SerialWriteHex(Line.BootMode, 2);
  SerialWrite("\n");
  // Must come before the keys and the PPI are installed, as both go through the Foundation: one
  // adds a HOB, the other a PPI.
  FoundationStart(Line.BootMode);
  InstallBootBlockKeys();
  InstallStoreVariablePpi(&Store);
  const CAPSULE_PPI *Ppi = BootModule(Line.BootMode, false, false);
  RunServices(Ppi, SERVICE_ORDER::AS_PLATFORM, BOARD_COALESCE_RANGE_BASE, BOARD_COALESCE_RANGE_SIZE, true,
              &Line.Services);

  SetFlashWritable(true);
  bool Reset = false;
  if (Line.BootMode == BOOT_ON_FLASH_UPDATE) {
    Status = RunNextPhase(&Store, &State, Line.Services, &Line.Update);
    Reset = Line.Update.ResetNeeded;
  }
  // A capsule offer is taken up only when the next phase asked for no reset. Taking one up can
  // itself set Reset, which leads to the same warm reset below.
  if (!EFI_ERROR(Status) && !Reset) {
    Status = TakeUpCapsuleOffer(&Store, &State, RamEnd, &Reset);
  }
  if (EFI_ERROR(Status)) {
    FlashFailed("the store or a slot cannot be written", Status);
  }
  SetFlashWritable(false);
  // Written after the update step, so that Line.Update is filled in, and before the reset or exit
  // that ends the boot.
  WriteLine(Line);
  if (Reset) {
    BoardWarmReset();
  }
  SerialWrite("board: flash operations ");
  SerialWriteDecimal(BoardFlashOperations());
  SerialWrite("\nboard: nothing pending\n");
  BoardExit(BOARD_EXIT_DONE);
}
