/*
 * Reads a flash image into a report of its keys, variables, slots and boot choice, without
 * changing it. The key record is read directly from the bytes; the store and slots are read
 * through a read-only ImageFlash by the platform-core code. Conditions that leave the board
 * without keys, state or a bootable slot go to Damage, and lesser ones to Notes. The boot choice
 * comes last because it needs both the slot state and the checked volumes.
 */
#include "tools/capsule-board/FlashReport.h"

#include <algorithm>
#include <cstring>

#include "host/firmware/Guid.h"
#include "platform-core/flash/BootKeyRecord.h"
#include "platform-core/flash/FlashMap.h"
#include "platform-core/flash/SlotCheck.h"
#include "tools/capsule-board/FlashImage.h"
#include "tools/common/Fingerprint.h"

namespace tools {

namespace {

// UTF-8 of a UCS-2 name; a surrogate, which UCS-2 has no character for, as U+FFFD.
std::string Utf8(const CHAR16 *Name) {
  std::string Text;
  for (; *Name != 0; Name++) {
    // Replacing surrogates first keeps the output valid UTF-8: 0xD800 becomes 0xFFFD and is
    // written as EF BF BD. An ordinary 0x00E9 takes the two-byte branch and gives C3 A9.
    const uint32_t C = (*Name >= 0xD800 && *Name < 0xE000) ? 0xFFFD : *Name;
    if (C < 0x80) {
      Text += static_cast<char>(C);
    } else if (C < 0x800) {
      Text += static_cast<char>(0xC0 | (C >> 6));
      Text += static_cast<char>(0x80 | (C & 0x3F));
    } else {
      Text += static_cast<char>(0xE0 | (C >> 12));
      Text += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
      Text += static_cast<char>(0x80 | (C & 0x3F));
    }
  }
  return Text;
}

void ReadKeys(const std::vector<uint8_t> &Image, FlashReport *Report) {
  BOOT_KEY_RECORD Record;
  // Copied into a local record because a position in a byte vector promises no alignment for the
  // struct.
  std::memcpy(&Record, Image.data() + FLASH_KEY_RECORD_OFFSET, sizeof(Record));
  if (BootKeyRecordCheck(&Record) != EFI_SUCCESS) {
    Report->Damage.push_back("the boot block's key record does not hold: the board has no keys to trust");
    return;
  }
  for (UINT32 I = 0; I < Record.KeyCount; I++) {
    Report->Keys.push_back(ModulusFingerprint(Record.Keys[I], BOOT_KEY_BYTES));
  }
  // Set only when the record holds; on the damage path above, both the policy and the key list
  // stay as the report began.
  Report->PrimaryOnly = Record.PrimaryKeyOnly != 0;
}

// The store's variables and the slot state; false when there is no state.
bool ReadStore(const FLASH_DEVICE *Flash, FlashReport *Report, SLOT_STATE *State) {
  VARIABLE_STORE Store;
  const EFI_STATUS Mounted = StoreMount(&Store, Flash, FLASH_STORE_OFFSET, FLASH_STORE_BANK_SIZE);
  // Without a mounted store there is nothing to list and no state to read, so both are skipped and
  // the caller must not use *State.
  if (Mounted != EFI_SUCCESS) {
    Report->Damage.push_back(Mounted == EFI_NOT_FOUND ? "the variable store was never formatted"
                                                      : "neither bank of the variable store has a header that holds");
    return false;
  }
  if (Store.TornRecords != 0) {
    Report->Notes.push_back(std::to_string(Store.TornRecords) + " torn record(s) in the store, which it skips");
  }
  if (Store.TailDirty) {
    Report->Notes.push_back("the store's log ends in bytes that are not erased; its next write reclaims them");
  }
  // The cursor starts at 0 and StoreNextVariable advances it; any status but success ends the
  // list.
  UINT32 Cursor = 0;
  STORE_VARIABLE Variable;
  while (StoreNextVariable(&Store, &Cursor, &Variable) == EFI_SUCCESS) {
    Report->Variables.push_back({Utf8(Variable.Name), host::GuidToString(Variable.VendorGuid), Variable.DataBytes});
  }
  // Read after the variables are listed, so a missing or damaged state still leaves them in the
  // report.
  const EFI_STATUS Read = SlotStateRead(&Store, State);
  if (Read != EFI_SUCCESS) {
    Report->Damage.push_back(Read == EFI_NOT_FOUND ? "the store holds no firmware-slot state"
                                                   : "the store's firmware-slot state does not hold");
    return false;
  }
  Report->ActiveSlot = SlotName(State->ActiveSlot);
  if (State->Update == SLOT_UPDATE_WRITING) {
    Report->Notes.push_back(std::string("a write of slot ") + SlotName(State->TargetSlot) +
                            " was cut off; the next boot reports it interrupted");
  }
  return true;
}

}  // namespace

// False means the bytes are not a flash this board made: wrong size, or an erased key record. A
// recognised flash with faults returns true, so callers must also look at Damage. Entries are
// added in the order keys, store, slots, and CheckFlash quotes the first.
bool ReadFlashImage(std::vector<uint8_t> Image, FlashReport *Report, std::string *Error) {
  *Report = FlashReport();
  if (Image.size() != FLASH_SIZE) {
    *Error = "a board's flash is " + std::to_string(FLASH_SIZE) + " bytes, not " + std::to_string(Image.size());
    return false;
  }
  const auto Record = Image.begin() + FLASH_KEY_RECORD_OFFSET;
  if (std::all_of(Record, Record + FLASH_KEY_RECORD_SIZE, [](uint8_t B) { return B == 0xFF; })) {
    *Error = "not a flash this board made: its boot block has no key record";
    return false;
  }
  Report->Size = Image.size();
  ReadKeys(Image, Report);

  // The device needs a mutable vector, which the by-value Image supplies; opened read-only, it
  // answers erase and program with EFI_UNSUPPORTED.
  ImageFlash Flash(&Image, false);
  SLOT_STATE State;
  const bool HasState = ReadStore(Flash.Device(), Report, &State);
  SLOT_VOLUME Volumes[FLASH_SLOT_COUNT];
  for (UINT8 Slot = 0; Slot < FLASH_SLOT_COUNT; Slot++) {
    (void)SlotCheck(Flash.Device(), Slot, &Volumes[Slot]);  // reads inside the image cannot fail
    const SLOT_VOLUME &V = Volumes[Slot];
    FlashSlot S = {SlotName(Slot),
                   FlashSlotOffset(Slot),
                   FLASH_SLOT_SIZE,
                   std::nullopt,
                   V.Fault == VOLUME_FAULT_NONE,
                   V.Fault == VOLUME_FAULT_NONE ? std::string() : VolumeFaultText(V.Fault),
                   {}};
    // Without the volume signature there is no header to take a length from, so FvLength stays
    // empty. Other faults still show the length found.
    if (V.Fault != VOLUME_FAULT_SIGNATURE) {
      S.FvLength = V.FvLength;
    }
    // The digest is copied only for a volume that passed; a faulty slot keeps an empty one.
    if (S.Valid) {
      S.Sha256.assign(V.Sha256, V.Sha256 + sizeof(V.Sha256));
    }
    Report->Slots.push_back(S);
  }
  // State is filled only when ReadStore succeeded; otherwise it is uninitialised and must not
  // reach SlotChooseBoot. The cause is then already in Damage.
  if (HasState) {
    const SLOT_CHOICE Choice = SlotChooseBoot(&State, Volumes);
    if (!Choice.Found) {
      Report->Damage.push_back("neither slot holds a volume the board can boot");
    } else if (Choice.Fallback) {
      Report->Notes.push_back(std::string("the active slot cannot be booted; the board falls back to slot ") +
                              SlotName(Choice.Slot));
    }
  }
  return true;
}

}  // namespace tools
