// The variable store's log as its routines walk it: reading and judging one
// record, telling whose it is, and writing records through a staging window
// so that each program operation fills as much of one window as it can.
// Internal to the store (VariableStore.cpp, StoreReclaim.cpp).
#pragma once

#include "platform-core/flash/VariableStore.h"

namespace store_log {

// A record of a bank, its header read whole.
struct RECORD {
  UINT32 Offset;  // in the bank
  STORE_RECORD_HEADER Header;
  BOOLEAN Whole;  // the body's CRC holds and the name ends in its only 0
};

enum class STEP { RECORD, END, BROKEN };

// The flash offset of Offset in Bank.
inline UINT32 FlashOffset(const VARIABLE_STORE *Store, UINT32 Bank, UINT32 Offset) {
  return Store->Offset + Bank * Store->BankSize + Offset;
}

// Reads the record at Offset of Bank: RECORD with *Record filled in (its
// body judged) when its header holds and it ends inside the bank; END when
// the header's bytes are all erased or no header fits before the bank's end;
// BROKEN for anything else (a torn or damaged header).
STEP ReadRecord(const VARIABLE_STORE *Store, UINT32 Bank, UINT32 Offset, RECORD *Record);

// Whether Length bytes at Offset of Bank are all erased.
bool Erased(const VARIABLE_STORE *Store, UINT32 Bank, UINT32 Offset, UINT32 Length);

// The bytes of Name, its 0 included, into *Bytes: false for a null name, one
// of no characters, or one longer than STORE_MAX_NAME_BYTES allows.
bool NameBytes(const CHAR16 *Name, UINT32 *Bytes);

// Whether the whole Record of the active bank is the variable (Name,
// NameBytes as NameBytes gives them, Guid).
bool IsVariable(const VARIABLE_STORE *Store, const RECORD &Record, const CHAR16 *Name, UINT32 NameBytes,
                const EFI_GUID *Guid);

// Whether two records of the active bank belong to one variable.
bool SameVariable(const VARIABLE_STORE *Store, const RECORD &A, const RECORD &B);

// The last whole record of the variable in the active bank, into *Latest;
// false when it has none.
bool FindLatest(const VARIABLE_STORE *Store, const CHAR16 *Name, UINT32 NameBytes, const EFI_GUID *Guid,
                RECORD *Latest);

// Whether the whole Record is a value that no later whole record of its
// variable replaces or deletes.
bool IsLive(const VARIABLE_STORE *Store, const RECORD &Record);

// A change to one variable: a new value (Data, DataBytes, Attributes) or a
// deletion (STORE_RECORD_DELETION, no data).
struct CHANGE {
  const CHAR16 *Name;
  UINT32 NameBytes;
  const EFI_GUID *Guid;
  UINT8 Kind;
  UINT32 Attributes;
  const VOID *Data;
  UINT32 DataBytes;
};

// Programs a run of bytes from one start, gathered into whole windows first.
// After the first error nothing more is programmed and Finish returns it.
class WRITER {
 public:
  WRITER(const FLASH_DEVICE *Flash, UINT32 Offset);
  // Adds Length bytes at Bytes (anywhere in memory).
  VOID Put(const VOID *Bytes, UINT32 Length);
  // Adds Length bytes read from the flash at FlashOffset.
  VOID Copy(UINT32 FlashOffset, UINT32 Length);
  // Adds Length erased bytes (0xFF), which programming leaves as they are.
  VOID Pad(UINT32 Length);
  // Programs what is gathered (nothing when it is all 0xFF: the run's target
  // is erased); the first error of the run, or EFI_SUCCESS.
  [[nodiscard]] EFI_STATUS Finish();

 private:
  UINT8 *Room(UINT32 *Length);
  VOID Took(UINT32 Length);

  const FLASH_DEVICE *Flash_;
  UINT32 Window_;
  UINT32 Start_;  // flash offset of Stage_[0]
  UINT32 Used_;
  EFI_STATUS Status_;
  UINT8 Stage_[256];
};

// Adds the record of Change to Writer: header with both CRCs, name, data.
VOID PutRecord(WRITER *Writer, const CHANGE &Change);

// The bytes the live variables would take in a bank, its header included,
// with Change made (null: as they are).
UINT32 LiveBytes(const VARIABLE_STORE *Store, const CHANGE *Change);

// StoreReclaim with Change (when not null) made in the new bank in place of
// its variable's live record: the new bank's header commits both at once.
// EFI_OUT_OF_RESOURCES, nothing written, when the result would not fit.
[[nodiscard]] EFI_STATUS Reclaim(VARIABLE_STORE *Store, const CHANGE *Change);

}  // namespace store_log
