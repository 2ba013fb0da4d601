// Reclaiming the store's space: the live records copied into the other bank,
// erased first, one change folded in, and that bank's header written last.
// Until the header is whole the old bank is the one a mount takes, so a cut
// at any point leaves the store as it was; once it is whole, as it is now.
#include "platform-core/flash/Crc32.h"
#include "platform-core/flash/StoreLog.h"

namespace store_log {

namespace {

bool Changes(const VARIABLE_STORE *Store, const RECORD &Record, const CHANGE *Change) {
  return Change != nullptr && IsVariable(Store, Record, Change->Name, Change->NameBytes, Change->Guid);
}

}  // namespace

UINT32 LiveBytes(const VARIABLE_STORE *Store, const CHANGE *Change) {
  UINT32 Bytes = STORE_FIRST_RECORD;
  RECORD Record;
  for (UINT32 At = STORE_FIRST_RECORD;
       At < Store->FreeOffset && ReadRecord(Store, Store->Active, At, &Record) == STEP::RECORD;
       At += StoreRecordFootprint(Record.Header.NameBytes, Record.Header.DataBytes)) {
    if (IsLive(Store, Record) && !Changes(Store, Record, Change)) {
      Bytes += StoreRecordFootprint(Record.Header.NameBytes, Record.Header.DataBytes);
    }
  }
  if (Change != nullptr && Change->Kind == STORE_RECORD_VALUE) {
    Bytes += StoreRecordFootprint(Change->NameBytes, Change->DataBytes);
  }
  return Bytes;
}

EFI_STATUS Reclaim(VARIABLE_STORE *Store, const CHANGE *Change) {
  if (Store->Generation == 0xFFFFFFFFu || LiveBytes(Store, Change) > Store->BankSize) {
    return EFI_OUT_OF_RESOURCES;
  }
  const FLASH_DEVICE *Flash = Store->Flash;
  const UINT32 Spare = 1 - Store->Active;
  for (UINT32 Block = 0; Block < Store->BankSize; Block += Flash->BlockSize) {
    const EFI_STATUS Status = Flash->EraseBlock(Flash->Context, FlashOffset(Store, Spare, Block));
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }

  // The live records in their order, the changed variable's replaced by the
  // change (or left out, for a deletion), a new variable's value last.
  WRITER Writer(Flash, FlashOffset(Store, Spare, STORE_FIRST_RECORD));
  UINT32 End = STORE_FIRST_RECORD;
  bool Placed = Change == nullptr || Change->Kind != STORE_RECORD_VALUE;
  auto PutChange = [&] {
    const UINT32 Footprint = StoreRecordFootprint(Change->NameBytes, Change->DataBytes);
    PutRecord(&Writer, *Change);
    Writer.Pad(Footprint - (sizeof(STORE_RECORD_HEADER) + Change->NameBytes + Change->DataBytes));
    End += Footprint;
    Placed = true;
  };
  RECORD Record;
  for (UINT32 At = STORE_FIRST_RECORD;
       At < Store->FreeOffset && ReadRecord(Store, Store->Active, At, &Record) == STEP::RECORD;
       At += StoreRecordFootprint(Record.Header.NameBytes, Record.Header.DataBytes)) {
    if (!IsLive(Store, Record)) {
      continue;
    }
    if (Changes(Store, Record, Change)) {
      if (!Placed) {
        PutChange();
      }
      continue;
    }
    const UINT32 Bytes = sizeof(STORE_RECORD_HEADER) + Record.Header.NameBytes + Record.Header.DataBytes;
    const UINT32 Footprint = StoreRecordFootprint(Record.Header.NameBytes, Record.Header.DataBytes);
    Writer.Copy(FlashOffset(Store, Store->Active, At), Bytes);
    Writer.Pad(Footprint - Bytes);
    End += Footprint;
  }
  if (!Placed) {
    PutChange();
  }
  EFI_STATUS Status = Writer.Finish();
  if (EFI_ERROR(Status)) {
    return Status;
  }

  STORE_BANK_HEADER Header = {STORE_BANK_SIGNATURE, STORE_VERSION, Store->Generation + 1,
                              Store->BankSize,      {0, 0, 0},     0};
  Header.Crc = Crc32Update(0, &Header, OFFSET_OF(STORE_BANK_HEADER, Crc));
  Status = Flash->Program(Flash->Context, FlashOffset(Store, Spare, 0), &Header, sizeof(Header));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Store->Active = Spare;
  Store->Generation = Header.Generation;
  Store->FreeOffset = End;
  Store->TailDirty = false;
  Store->TornRecords = 0;
  return EFI_SUCCESS;
}

}  // namespace store_log
