// The variable store: mounting, reading and listing, and the writes that
// append one record (reclaims are in StoreReclaim.cpp).
#include "platform-core/flash/VariableStore.h"

#include "platform-core/flash/Crc32.h"
#include "platform-core/flash/StoreLog.h"

using store_log::RECORD;
using store_log::STEP;

namespace {

// The order of the tests matters: BlockSize is checked before it divides, and BankSize is held to
// half the flash before it is doubled, so the doubling cannot wrap. The minimum size lets an empty
// bank take the largest record.
bool BanksFit(const FLASH_DEVICE *Flash, UINT32 Offset, UINT32 BankSize) {
  return Flash != nullptr && Flash->BlockSize != 0 && Offset % Flash->BlockSize == 0 &&
         BankSize % Flash->BlockSize == 0 &&
         BankSize >= STORE_FIRST_RECORD + StoreRecordFootprint(STORE_MAX_NAME_BYTES, STORE_MAX_DATA_BYTES) &&
         BankSize <= Flash->Size / 2 && FlashRangeInside(Flash, Offset, 2 * BankSize);
}

// Whether bank Bank's header holds; its generation into *Generation.
bool BankHolds(const VARIABLE_STORE *Store, UINT32 Bank, UINT32 *Generation, bool *Erased) {
  STORE_BANK_HEADER Header;
  if (EFI_ERROR(
          Store->Flash->Read(Store->Flash->Context, store_log::FlashOffset(Store, Bank, 0), &Header, sizeof(Header)))) {
    *Erased = false;
    // An unreadable header counts as neither held nor erased, so StoreMount reports a damaged
    // store, not one never formatted.
    return false;
  }
  *Erased = store_log::Erased(Store, Bank, 0, sizeof(Header));
  *Generation = Header.Generation;
  // The bank size is compared too, so a store laid out with banks of another size is not mounted
  // with this one.
  return Header.Signature == STORE_BANK_SIGNATURE && Header.Version == STORE_VERSION &&
         Header.BankSize == Store->BankSize && Crc32Update(0, &Header, OFFSET_OF(STORE_BANK_HEADER, Crc)) == Header.Crc;
}

// Makes Change by one record at the end of the log, or by a reclaim when the
// bank has no room or its tail is not erased.
EFI_STATUS Apply(VARIABLE_STORE *Store, const store_log::CHANGE &Change) {
  // The footprint, not the bare length, must fit, because the next record starts after it.
  const UINT32 Footprint = StoreRecordFootprint(Change.NameBytes, Change.DataBytes);
  if (Store->TailDirty || Footprint > Store->BankSize - Store->FreeOffset) {
    return store_log::Reclaim(Store, &Change);
  }
  store_log::WRITER Writer(Store->Flash, store_log::FlashOffset(Store, Store->Active, Store->FreeOffset));
  store_log::PutRecord(&Writer, Change);
  const EFI_STATUS Status = Writer.Finish();
  if (EFI_ERROR(Status)) {
    // Part of the record may be there: the next write reclaims.
    Store->TailDirty = true;
    return Status;
  }
  // Moves by the footprint although only header, name and data were programmed. The gap stays
  // erased, and a later mount steps over it by the same sum. The offset moves only after success,
  // so a failed record is not counted as part of the log.
  Store->FreeOffset += Footprint;
  return EFI_SUCCESS;
}

// Whether the live value of Latest already is Attributes and DataBytes at Data.
bool Holds(const VARIABLE_STORE *Store, const RECORD &Latest, UINT32 Attributes, const VOID *Data, UINT32 DataBytes) {
  // A deletion never matches, so setting a deleted variable again always goes on to write a
  // record.
  if (Latest.Header.Kind != STORE_RECORD_VALUE || Latest.Header.Attributes != Attributes ||
      Latest.Header.DataBytes != DataBytes) {
    return false;
  }
  const UINT32 At = store_log::FlashOffset(Store, Store->Active, Latest.Offset) + sizeof(STORE_RECORD_HEADER) +
                    Latest.Header.NameBytes;
  const UINT8 *Bytes = static_cast<const UINT8 *>(Data);
  UINT8 Chunk[64];
  for (UINT32 Done = 0; Done < DataBytes;) {
    const UINT32 Length = DataBytes - Done < sizeof(Chunk) ? DataBytes - Done : sizeof(Chunk);
    // If the stored data cannot be read it is taken as different, and the value is written anew.
    if (EFI_ERROR(Store->Flash->Read(Store->Flash->Context, At + Done, Chunk, Length))) {
      return false;
    }
    for (UINT32 I = 0; I < Length; I++) {
      if (Chunk[I] != Bytes[Done + I]) {
        return false;
      }
    }
    Done += Length;
  }
  return true;
}

}  // namespace

extern "C" {

EFI_STATUS StoreFormat(VARIABLE_STORE *Store, const FLASH_DEVICE *Flash, UINT32 Offset, UINT32 BankSize) {
  if (!BanksFit(Flash, Offset, BankSize)) {
    return EFI_INVALID_PARAMETER;
  }
  // Both banks are erased before the header is written, so no older header in bank 1 can win by a
  // higher generation at the mount that follows.
  for (UINT32 Block = 0; Block < 2 * BankSize; Block += Flash->BlockSize) {
    const EFI_STATUS Status = Flash->EraseBlock(Flash->Context, Offset + Block);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  STORE_BANK_HEADER Header = {STORE_BANK_SIGNATURE, STORE_VERSION, 1, BankSize, {0, 0, 0}, 0};
  Header.Crc = Crc32Update(0, &Header, OFFSET_OF(STORE_BANK_HEADER, Crc));
  const EFI_STATUS Status = Flash->Program(Flash->Context, Offset, &Header, sizeof(Header));
  return EFI_ERROR(Status) ? Status : StoreMount(Store, Flash, Offset, BankSize);
}

// Takes the header with the higher generation, then walks that bank's log to find where it ends
// and whether the space after it can be programmed.
EFI_STATUS StoreMount(VARIABLE_STORE *Store, const FLASH_DEVICE *Flash, UINT32 Offset, UINT32 BankSize) {
  if (!BanksFit(Flash, Offset, BankSize)) {
    return EFI_INVALID_PARAMETER;
  }
  *Store = {Flash, Offset, BankSize, 0, 0, STORE_FIRST_RECORD, false, 0};
  UINT32 Generation[2] = {};
  bool Erased[2];
  const bool Holds[2] = {BankHolds(Store, 0, &Generation[0], &Erased[0]),
                         BankHolds(Store, 1, &Generation[1], &Erased[1])};
  if (!Holds[0] && !Holds[1]) {
    // Only two banks that read as erased count as never formatted. Any other bytes, or a failed
    // read, give the corrupted status.
    return Erased[0] && Erased[1] ? EFI_NOT_FOUND : EFI_VOLUME_CORRUPTED;
  }
  // Generations count only for headers that hold. With 4 in bank 0 and 5 in bank 1, bank 1 is
  // taken, but if its header is torn, bank 0 is; this is how an unfinished reclaim falls back to
  // the old state.
  Store->Active = Holds[1] && (!Holds[0] || Generation[1] > Generation[0]) ? 1 : 0;
  Store->Generation = Generation[Store->Active];

  UINT32 At = STORE_FIRST_RECORD;
  RECORD Record;
  STEP Step;
  // A torn body is counted and stepped over, so records after it are still found. The footprints
  // keep At within the bank, so the length passed to Erased below cannot wrap.
  while ((Step = store_log::ReadRecord(Store, Store->Active, At, &Record)) == STEP::RECORD) {
    Store->TornRecords += Record.Whole ? 0 : 1;
    At += StoreRecordFootprint(Record.Header.NameBytes, Record.Header.DataBytes);
  }
  Store->FreeOffset = At;
  // A blank header alone does not prove the tail free, since stray bytes may lie further on. The
  // rest of the bank is therefore checked before an append may rely on it.
  Store->TailDirty = Step == STEP::BROKEN || !store_log::Erased(Store, Store->Active, At, BankSize - At);
  return EFI_SUCCESS;
}

EFI_STATUS StoreGet(const VARIABLE_STORE *Store, const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attributes,
                    UINT32 *DataBytes, VOID *Data) {
  UINT32 NameBytes;
  if (Guid == nullptr || DataBytes == nullptr || !store_log::NameBytes(Name, &NameBytes)) {
    return EFI_INVALID_PARAMETER;
  }
  RECORD Latest;
  // The latest record decides alone: if it is a deletion, older values are not looked at.
  if (!store_log::FindLatest(Store, Name, NameBytes, Guid, &Latest) || Latest.Header.Kind != STORE_RECORD_VALUE) {
    return EFI_NOT_FOUND;
  }
  const UINT32 Size = Latest.Header.DataBytes;
  // Tested before Data, so a caller can ask for the size with *DataBytes 0 and a null Data. Stored
  // values have at least one byte, so room of 0 is always too small. *Attributes is not set on
  // this path.
  if (*DataBytes < Size) {
    *DataBytes = Size;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Data == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const EFI_STATUS Status = Store->Flash->Read(
      Store->Flash->Context,
      store_log::FlashOffset(Store, Store->Active, Latest.Offset) + sizeof(STORE_RECORD_HEADER) + NameBytes, Data,
      Size);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *DataBytes = Size;
  if (Attributes != nullptr) {
    *Attributes = Latest.Header.Attributes;
  }
  return EFI_SUCCESS;
}

// The cursor is an offset into the active bank, just past the last record listed. A reclaim lays
// the records out anew in the other bank, so a listing under way must then start again from 0.
EFI_STATUS StoreNextVariable(const VARIABLE_STORE *Store, UINT32 *Cursor, STORE_VARIABLE *Variable) {
  if (Cursor == nullptr || Variable == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  RECORD Record;
  // Any cursor below the first record, 0 included, starts the listing there.
  for (UINT32 At = *Cursor < STORE_FIRST_RECORD ? STORE_FIRST_RECORD : *Cursor;
       At < Store->FreeOffset && store_log::ReadRecord(Store, Store->Active, At, &Record) == STEP::RECORD;
       At += StoreRecordFootprint(Record.Header.NameBytes, Record.Header.DataBytes)) {
    // Leaves out replaced, deleted and torn records, so each variable is listed once, at the place
    // of its latest value.
    if (!store_log::IsLive(Store, Record)) {
      continue;
    }
    const EFI_STATUS Status = Store->Flash->Read(
        Store->Flash->Context, store_log::FlashOffset(Store, Store->Active, At) + sizeof(STORE_RECORD_HEADER),
        Variable->Name, Record.Header.NameBytes);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Variable->VendorGuid = Record.Header.VendorGuid;
    Variable->NameBytes = Record.Header.NameBytes;
    Variable->DataBytes = Record.Header.DataBytes;
    Variable->Attributes = Record.Header.Attributes;
    *Cursor = At + StoreRecordFootprint(Record.Header.NameBytes, Record.Header.DataBytes);
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS StoreSet(VARIABLE_STORE *Store, const CHAR16 *Name, const EFI_GUID *Guid, UINT32 Attributes,
                    const VOID *Data, UINT32 DataBytes) {
  UINT32 NameBytes;
  if (Guid == nullptr || Data == nullptr || DataBytes == 0 || DataBytes > STORE_MAX_DATA_BYTES ||
      !store_log::NameBytes(Name, &NameBytes)) {
    return EFI_INVALID_PARAMETER;
  }
  RECORD Latest;
  // Attributes count as well as data: the same bytes with other attributes still make a new
  // record.
  if (store_log::FindLatest(Store, Name, NameBytes, Guid, &Latest) &&
      Holds(Store, Latest, Attributes, Data, DataBytes)) {
    return EFI_SUCCESS;
  }
  return Apply(Store, {Name, NameBytes, Guid, STORE_RECORD_VALUE, Attributes, Data, DataBytes});
}

EFI_STATUS StoreDelete(VARIABLE_STORE *Store, const CHAR16 *Name, const EFI_GUID *Guid) {
  UINT32 NameBytes;
  if (Guid == nullptr || !store_log::NameBytes(Name, &NameBytes)) {
    return EFI_INVALID_PARAMETER;
  }
  RECORD Latest;
  // A variable whose latest record is already a deletion counts as missing, so repeated deletes do
  // not fill the log.
  if (!store_log::FindLatest(Store, Name, NameBytes, Guid, &Latest) || Latest.Header.Kind != STORE_RECORD_VALUE) {
    return EFI_NOT_FOUND;
  }
  // Attributes and data length must both be 0, or HeaderHolds would reject the record when it is
  // read back.
  return Apply(Store, {Name, NameBytes, Guid, STORE_RECORD_DELETION, 0, nullptr, 0});
}

// With no change to fold in, the live records are copied as they stand, even when the active bank
// still has room.
EFI_STATUS StoreReclaim(VARIABLE_STORE *Store) { return store_log::Reclaim(Store, nullptr); }

// Walks the log afresh on each call and compares each whole value with the records after it, so
// the cost grows faster than the log does.
UINT32 StoreLiveBytes(const VARIABLE_STORE *Store) { return store_log::LiveBytes(Store, nullptr); }

}  // extern "C"
