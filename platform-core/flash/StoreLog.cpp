/*
 * Walks a bank's log from record to record, judges what it finds there, and gathers new records in
 * a stage before programming them. ReadRecord gates each walk: it checks the header before the
 * body, because the lengths in the header set both the body's extent and the place of the next
 * record. FindLatest and IsLive build on that walk, and the later of two whole records of one
 * variable wins. For writing, PutRecord feeds a WRITER, which programs a window when it fills; the
 * caller must still call Finish for the last, partly filled one.
 */
#include "platform-core/flash/StoreLog.h"

#include "platform-core/flash/Crc32.h"

namespace store_log {

namespace {

// Bytes of a name or data compared or checked per read.
constexpr UINT32 CHUNK = 64;

// A header that passes sets the bounds for all later use of it: the name fits the fixed name
// arrays and has at least one character and a 0, and the record ends inside the bank, so a walk
// stepping by its footprint cannot leave the bank.
bool HeaderHolds(const STORE_RECORD_HEADER &H, UINT32 Offset, UINT32 BankSize) {
  if (H.Signature != STORE_RECORD_SIGNATURE ||
      Crc32Update(0, &H, OFFSET_OF(STORE_RECORD_HEADER, HeaderCrc)) != H.HeaderCrc) {
    return false;
  }
  // A value has at least one byte of data, so a header with none can only be a deletion, which
  // must have no attributes either.
  const bool Value = H.Kind == STORE_RECORD_VALUE && H.DataBytes >= 1 && H.DataBytes <= STORE_MAX_DATA_BYTES;
  const bool Deletion = H.Kind == STORE_RECORD_DELETION && H.DataBytes == 0 && H.Attributes == 0;
  if (!(Value || Deletion) || H.Reserved != 0 || H.NameBytes < 2 * sizeof(CHAR16) ||
      H.NameBytes > STORE_MAX_NAME_BYTES || H.NameBytes % sizeof(CHAR16) != 0) {
    return false;
  }
  const UINT32 Footprint = StoreRecordFootprint(H.NameBytes, H.DataBytes);
  // Offset is tested first so that the subtraction cannot wrap. In a bank of 4096 bytes, a record
  // at 4000 may have a footprint of 96 but not of 104.
  return Offset <= BankSize && Footprint <= BankSize - Offset;
}

// Whether the body after a header that holds matches its CRC and its name
// ends in its only 0.
bool BodyHolds(const VARIABLE_STORE *Store, UINT32 Bank, const RECORD &Record) {
  const UINT32 Body = FlashOffset(Store, Bank, Record.Offset) + sizeof(STORE_RECORD_HEADER);
  CHAR16 Name[STORE_MAX_NAME_BYTES / 2];
  // A failed read counts as a body that does not hold: the record is skipped, and the walk goes on
  // past it.
  if (EFI_ERROR(Store->Flash->Read(Store->Flash->Context, Body, Name, Record.Header.NameBytes))) {
    return false;
  }
  const UINT32 Characters = Record.Header.NameBytes / sizeof(CHAR16);
  // A 6-byte name is 3 characters: the first two must not be 0 and the third must be. An earlier 0
  // would let one name be stored under several lengths.
  for (UINT32 I = 0; I + 1 < Characters; I++) {
    if (Name[I] == 0) {
      return false;
    }
  }
  if (Name[Characters - 1] != 0) {
    return false;
  }
  // Name and data form one running CRC, as in PutRecord, so the data can be read in pieces: 100
  // bytes take a read of 64 and one of 36.
  UINT32 Crc = Crc32Update(0, Name, Record.Header.NameBytes);
  UINT8 Chunk[CHUNK];
  for (UINT32 Done = 0; Done < Record.Header.DataBytes;) {
    const UINT32 Left = Record.Header.DataBytes - Done;
    const UINT32 Length = Left < CHUNK ? Left : CHUNK;
    if (EFI_ERROR(Store->Flash->Read(Store->Flash->Context, Body + Record.Header.NameBytes + Done, Chunk, Length))) {
      return false;
    }
    Crc = Crc32Update(Crc, Chunk, Length);
    Done += Length;
  }
  return Crc == Record.Header.BodyCrc;
}

bool SameGuid(const EFI_GUID &A, const EFI_GUID &B) {
  const UINT8 *X = reinterpret_cast<const UINT8 *>(&A);
  const UINT8 *Y = reinterpret_cast<const UINT8 *>(&B);
  for (UINT32 I = 0; I < sizeof(EFI_GUID); I++) {
    if (X[I] != Y[I]) {
      return false;
    }
  }
  return true;
}

}  // namespace

// A bad header and a bad body end differently. Without a sound header the next record's place is
// unknown, so the walk must stop; with one, a torn body only clears Whole and the walk can step
// over it. Whole is set only when RECORD is returned.
STEP ReadRecord(const VARIABLE_STORE *Store, UINT32 Bank, UINT32 Offset, RECORD *Record) {
  if (Offset > Store->BankSize || Store->BankSize - Offset < sizeof(STORE_RECORD_HEADER)) {
    return STEP::END;
  }
  // BodyHolds finds the body through this offset, so it must be set before that call.
  Record->Offset = Offset;
  if (EFI_ERROR(Store->Flash->Read(Store->Flash->Context, FlashOffset(Store, Bank, Offset), &Record->Header,
                                   sizeof(Record->Header)))) {
    return STEP::BROKEN;
  }
  const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(&Record->Header);
  bool AllErased = true;
  for (UINT32 I = 0; I < sizeof(Record->Header); I++) {
    AllErased = AllErased && Bytes[I] == 0xFF;
  }
  if (AllErased) {
    return STEP::END;
  }
  if (!HeaderHolds(Record->Header, Offset, Store->BankSize)) {
    return STEP::BROKEN;
  }
  Record->Whole = BodyHolds(Store, Bank, *Record);
  return STEP::RECORD;
}

// A length of 0 gives true without a read, as when the log fills its bank exactly. A read error
// gives false, so bytes that cannot be read are not taken as free for programming.
bool Erased(const VARIABLE_STORE *Store, UINT32 Bank, UINT32 Offset, UINT32 Length) {
  UINT8 Chunk[CHUNK];
  for (UINT32 Done = 0; Done < Length;) {
    const UINT32 Left = Length - Done;
    const UINT32 Piece = Left < CHUNK ? Left : CHUNK;
    if (EFI_ERROR(Store->Flash->Read(Store->Flash->Context, FlashOffset(Store, Bank, Offset + Done), Chunk, Piece))) {
      return false;
    }
    for (UINT32 I = 0; I < Piece; I++) {
      if (Chunk[I] != 0xFF) {
        return false;
      }
    }
    Done += Piece;
  }
  return true;
}

bool NameBytes(const CHAR16 *Name, UINT32 *Bytes) {
  if (Name == nullptr) {
    return false;
  }
  for (UINT32 I = 0; I < STORE_MAX_NAME_BYTES / sizeof(CHAR16); I++) {
    if (Name[I] == 0) {
      *Bytes = (I + 1) * sizeof(CHAR16);
      // The count includes the 0: a name of 3 characters gives 8 bytes. An empty name sets *Bytes
      // to 2 but is still refused.
      return I != 0;
    }
  }
  return false;
}

bool IsVariable(const VARIABLE_STORE *Store, const RECORD &Record, const CHAR16 *Name, UINT32 NameBytes,
                const EFI_GUID *Guid) {
  // These tests need no flash read. Equal lengths also keep the read below inside Stored and the
  // comparison inside the caller's Name.
  if (!Record.Whole || Record.Header.NameBytes != NameBytes || !SameGuid(Record.Header.VendorGuid, *Guid)) {
    return false;
  }
  CHAR16 Stored[STORE_MAX_NAME_BYTES / 2];
  if (EFI_ERROR(Store->Flash->Read(Store->Flash->Context,
                                   FlashOffset(Store, Store->Active, Record.Offset) + sizeof(STORE_RECORD_HEADER),
                                   Stored, NameBytes))) {
    return false;
  }
  for (UINT32 I = 0; I < NameBytes / sizeof(CHAR16); I++) {
    if (Stored[I] != Name[I]) {
      return false;
    }
  }
  return true;
}

bool SameVariable(const VARIABLE_STORE *Store, const RECORD &A, const RECORD &B) {
  // The headers first: most records of other variables differ there.
  if (!A.Whole || !B.Whole || A.Header.NameBytes != B.Header.NameBytes ||
      !SameGuid(A.Header.VendorGuid, B.Header.VendorGuid)) {
    return false;
  }
  CHAR16 Name[STORE_MAX_NAME_BYTES / 2];
  if (EFI_ERROR(Store->Flash->Read(Store->Flash->Context,
                                   FlashOffset(Store, Store->Active, A.Offset) + sizeof(STORE_RECORD_HEADER), Name,
                                   A.Header.NameBytes))) {
    return false;
  }
  // With A's name now in memory, this becomes the same question as a lookup by name, and only B's
  // name is left to read.
  return IsVariable(Store, B, Name, A.Header.NameBytes, &A.Header.VendorGuid);
}

// Goes on to the end of the log instead of stopping at a match, since a later record overrides an
// earlier one. The result may be a deletion, so callers must check its Kind. A torn record never
// matches, which leaves the value before it in force.
bool FindLatest(const VARIABLE_STORE *Store, const CHAR16 *Name, UINT32 NameBytes, const EFI_GUID *Guid,
                RECORD *Latest) {
  bool Found = false;
  RECORD Record;
  for (UINT32 Offset = STORE_FIRST_RECORD;
       Offset < Store->FreeOffset && ReadRecord(Store, Store->Active, Offset, &Record) == STEP::RECORD;
       Offset += StoreRecordFootprint(Record.Header.NameBytes, Record.Header.DataBytes)) {
    if (IsVariable(Store, Record, Name, NameBytes, Guid)) {
      *Latest = Record;
      Found = true;
    }
  }
  return Found;
}

bool IsLive(const VARIABLE_STORE *Store, const RECORD &Record) {
  if (!Record.Whole || Record.Header.Kind != STORE_RECORD_VALUE) {
    return false;
  }
  RECORD Later;
  // Starts just past the record itself. A later deletion counts as much as a later value, and a
  // torn one does not count.
  for (UINT32 Offset = Record.Offset + StoreRecordFootprint(Record.Header.NameBytes, Record.Header.DataBytes);
       Offset < Store->FreeOffset && ReadRecord(Store, Store->Active, Offset, &Later) == STEP::RECORD;
       Offset += StoreRecordFootprint(Later.Header.NameBytes, Later.Header.DataBytes)) {
    if (SameVariable(Store, Record, Later)) {
      return false;
    }
  }
  return true;
}

// The window is never larger than the stage. A device that gives 0, or a size of 256 or more, is
// programmed in windows of 256 bytes.
WRITER::WRITER(const FLASH_DEVICE *Flash, UINT32 Offset)
    : Flash_(Flash),
      Window_(Flash->ProgramWindow != 0 && Flash->ProgramWindow < sizeof(Stage_) ? Flash->ProgramWindow
                                                                                 : sizeof(Stage_)),
      Start_(Offset),
      Used_(0),
      Status_(EFI_SUCCESS) {}

// The room left in the stage before the end of its window: a pointer to it
// and its length.
UINT8 *WRITER::Room(UINT32 *Length) {
  *Length = Window_ - (Start_ + Used_) % Window_;
  return Stage_ + Used_;
}

// Counts Length bytes into the stage and programs the stage once it reaches
// the end of its window.
VOID WRITER::Took(UINT32 Length) {
  Used_ += Length;
  // The boundary is one of the flash, not of the stage. With a window of 256 and a start at 496,
  // the first stage ends after 16 bytes and the later ones are full windows.
  if ((Start_ + Used_) % Window_ == 0) {
    (VOID) Finish();
  }
}

VOID WRITER::Put(const VOID *Bytes, UINT32 Length) {
  const UINT8 *From = static_cast<const UINT8 *>(Bytes);
  // Stops at the first error, which Took may have set through Finish, so a caller can make several
  // calls and check only the last Finish.
  while (Length != 0 && !EFI_ERROR(Status_)) {
    UINT32 Room;
    UINT8 *To = this->Room(&Room);
    const UINT32 Take = Length < Room ? Length : Room;
    for (UINT32 I = 0; I < Take; I++) {
      To[I] = From[I];
    }
    From += Take;
    Length -= Take;
    Took(Take);
  }
}

VOID WRITER::Copy(UINT32 FlashOffset, UINT32 Length) {
  while (Length != 0 && !EFI_ERROR(Status_)) {
    UINT32 Room;
    UINT8 *To = this->Room(&Room);
    const UINT32 Take = Length < Room ? Length : Room;
    // Reads straight into the stage. On an error the bytes are not counted, and the kept status
    // bars further programming.
    Status_ = Flash_->Read(Flash_->Context, FlashOffset, To, Take);
    if (EFI_ERROR(Status_)) {
      return;
    }
    FlashOffset += Take;
    Length -= Take;
    Took(Take);
  }
}

VOID WRITER::Pad(UINT32 Length) {
  const UINT8 Erased[STORE_RECORD_ALIGNMENT] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  for (; Length > sizeof(Erased); Length -= sizeof(Erased)) {
    Put(Erased, sizeof(Erased));
  }
  Put(Erased, Length);
}

EFI_STATUS WRITER::Finish() {
  // A stage of padding alone changes nothing in erased flash: no operation.
  bool Padding = true;
  for (UINT32 I = 0; I < Used_; I++) {
    Padding = Padding && Stage_[I] == 0xFF;
  }
  if (!Padding && !EFI_ERROR(Status_)) {
    Status_ = Flash_->Program(Flash_->Context, Start_, Stage_, Used_);
  }
  // The start moves on even when nothing was programmed, so skipped padding still takes up its
  // place in the run.
  Start_ += Used_;
  Used_ = 0;
  return Status_;
}

VOID PutRecord(WRITER *Writer, const CHANGE &Change) {
  // Clearing the header first leaves Reserved at 0, which HeaderHolds demands.
  STORE_RECORD_HEADER Header = {};
  Header.Signature = STORE_RECORD_SIGNATURE;
  Header.Kind = Change.Kind;
  Header.NameBytes = static_cast<UINT16>(Change.NameBytes);
  Header.DataBytes = Change.DataBytes;
  Header.Attributes = Change.Attributes;
  Header.VendorGuid = *Change.Guid;
  Header.BodyCrc = Crc32Update(Crc32Update(0, Change.Name, Change.NameBytes), Change.Data, Change.DataBytes);
  // Computed last, because it covers the fields set above.
  Header.HeaderCrc = Crc32Update(0, &Header, OFFSET_OF(STORE_RECORD_HEADER, HeaderCrc));
  Writer->Put(&Header, sizeof(Header));
  Writer->Put(Change.Name, Change.NameBytes);
  Writer->Put(Change.Data, Change.DataBytes);
}

}  // namespace store_log
