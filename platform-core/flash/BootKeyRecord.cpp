/*
 * Stamps and checksums a key record and judges one read back, with the CRC taken over the bytes
 * before the Crc field.
 */
#include "platform-core/flash/BootKeyRecord.h"

#include "platform-core/flash/Crc32.h"

extern "C" {

VOID BootKeyRecordSeal(BOOT_KEY_RECORD *Record) {
  Record->Signature = BOOT_KEY_RECORD_SIGNATURE;
  Record->Version = BOOT_KEY_RECORD_VERSION;
  // Computed last, since the CRC covers the signature and version set above.
  Record->Crc = Crc32Update(0, Record, OFFSET_OF(BOOT_KEY_RECORD, Crc));
}

EFI_STATUS BootKeyRecordCheck(const BOOT_KEY_RECORD *Record) {
  const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(Record);
  bool Erased = true;
  for (UINT32 I = 0; I < sizeof(*Record); I++) {
    Erased = Erased && Bytes[I] == 0xFF;
  }
  // Tested first, as erased bytes would otherwise fail the signature test and read as corrupted.
  if (Erased) {
    return EFI_NOT_FOUND;
  }
  if (Record->Signature != BOOT_KEY_RECORD_SIGNATURE || Record->Version != BOOT_KEY_RECORD_VERSION ||
      Record->KeyCount < 1 || Record->KeyCount > BOOT_KEY_MAXIMUM || Record->PrimaryKeyOnly > 1 ||
      Crc32Update(0, Record, OFFSET_OF(BOOT_KEY_RECORD, Crc)) != Record->Crc) {
    return EFI_VOLUME_CORRUPTED;
  }
  // With KeyCount 1 this scans key 1; with 2 it scans nothing.
  for (UINT32 Key = Record->KeyCount; Key < BOOT_KEY_MAXIMUM; Key++) {
    for (UINT32 I = 0; I < BOOT_KEY_BYTES; I++) {
      if (Record->Keys[Key][I] != 0) {
        return EFI_VOLUME_CORRUPTED;
      }
    }
  }
  return EFI_SUCCESS;
}

}  // extern "C"
