// The variable store's format on flash. The store is two banks of whole
// erase blocks; the active bank is a log of records, each written once into
// erased flash and never changed, so that a write cut off at any byte leaves
// the bytes before it as they were.
//
//   bank:    STORE_BANK_HEADER, then records from STORE_FIRST_RECORD, each on
//            an 8-byte boundary, then erased bytes to the bank's end
//   record:  STORE_RECORD_HEADER, the UCS-2 name (its 0 included), the data
//
// A bank counts when its header's CRC holds; of two, the one of the higher
// Generation is active. A record counts when both its CRCs hold; of several
// for one variable (vendor GUID and name), the last in the log is the
// variable's state: a value, or a deletion. A header that is neither erased
// nor whole ends the log, and the bytes from there on must be reclaimed
// before the bank takes another record. A reclaim writes the live records
// into the other bank, erased first, and its header last: until that header
// is whole the old bank stays the active one.
#pragma once

#include "support/Base.h"

constexpr UINT32 STORE_BANK_SIGNATURE = SignatureOf('B', 'V', 'S', 'B');    // board variable store, bank
constexpr UINT32 STORE_RECORD_SIGNATURE = SignatureOf('B', 'V', 'S', 'R');  // board variable store, record
constexpr UINT32 STORE_VERSION = 1;

struct STORE_BANK_HEADER {
  UINT32 Signature;    // STORE_BANK_SIGNATURE
  UINT32 Version;      // STORE_VERSION
  UINT32 Generation;   // 1 once formatted; a reclaim's new bank takes the old one's plus 1
  UINT32 BankSize;     // bytes of the bank, this header included
  UINT32 Reserved[3];  // 0
  UINT32 Crc;          // CRC-32 of the 28 bytes before it
};
static_assert(OFFSET_OF(STORE_BANK_HEADER, Signature) == 0);
static_assert(OFFSET_OF(STORE_BANK_HEADER, Version) == 4);
static_assert(OFFSET_OF(STORE_BANK_HEADER, Generation) == 8);
static_assert(OFFSET_OF(STORE_BANK_HEADER, BankSize) == 12);
static_assert(OFFSET_OF(STORE_BANK_HEADER, Reserved) == 16);
static_assert(OFFSET_OF(STORE_BANK_HEADER, Crc) == 28);
static_assert(sizeof(STORE_BANK_HEADER) == 32);

constexpr UINT8 STORE_RECORD_VALUE = 1;     // the variable holds the data that follows
constexpr UINT8 STORE_RECORD_DELETION = 2;  // the variable no longer exists; no data

struct STORE_RECORD_HEADER {
  UINT32 Signature;     // STORE_RECORD_SIGNATURE
  UINT8 Kind;           // STORE_RECORD_VALUE or STORE_RECORD_DELETION
  UINT8 Reserved;       // 0
  UINT16 NameBytes;     // bytes of the name, its terminating 0 included
  UINT32 DataBytes;     // 1 to STORE_MAX_DATA_BYTES for a value, 0 for a deletion
  UINT32 Attributes;    // as GetVariable returns them; 0 for a deletion
  EFI_GUID VendorGuid;  //
  UINT32 BodyCrc;       // CRC-32 of the name and data that follow the header
  UINT32 HeaderCrc;     // CRC-32 of the 36 bytes before it
};
static_assert(OFFSET_OF(STORE_RECORD_HEADER, Signature) == 0);
static_assert(OFFSET_OF(STORE_RECORD_HEADER, Kind) == 4);
static_assert(OFFSET_OF(STORE_RECORD_HEADER, Reserved) == 5);
static_assert(OFFSET_OF(STORE_RECORD_HEADER, NameBytes) == 6);
static_assert(OFFSET_OF(STORE_RECORD_HEADER, DataBytes) == 8);
static_assert(OFFSET_OF(STORE_RECORD_HEADER, Attributes) == 12);
static_assert(OFFSET_OF(STORE_RECORD_HEADER, VendorGuid) == 16);
static_assert(OFFSET_OF(STORE_RECORD_HEADER, BodyCrc) == 32);
static_assert(OFFSET_OF(STORE_RECORD_HEADER, HeaderCrc) == 36);
static_assert(sizeof(STORE_RECORD_HEADER) == 40);

// A name is 1 to 127 characters and its 0; data up to 4 KiB, so that the
// largest record (4392 bytes) fits a bank many times over.
constexpr UINT32 STORE_MAX_NAME_BYTES = 256;
constexpr UINT32 STORE_MAX_DATA_BYTES = 4096;
constexpr UINT32 STORE_RECORD_ALIGNMENT = 8;
constexpr UINT32 STORE_FIRST_RECORD = sizeof(STORE_BANK_HEADER);
static_assert(STORE_FIRST_RECORD % STORE_RECORD_ALIGNMENT == 0);

// The bytes a record of NameBytes and DataBytes takes in the log, up to the
// next record's boundary.
constexpr UINT32 StoreRecordFootprint(UINT32 NameBytes, UINT32 DataBytes) {
  return (static_cast<UINT32>(sizeof(STORE_RECORD_HEADER)) + NameBytes + DataBytes + STORE_RECORD_ALIGNMENT - 1) &
         ~(STORE_RECORD_ALIGNMENT - 1);
}
static_assert(StoreRecordFootprint(STORE_MAX_NAME_BYTES, STORE_MAX_DATA_BYTES) == 4392);
