// The boot block's key record: the platform's public keys (key 0 and key 1
// of the key provider) and its key policy (the key-policy HOB's
// PrimaryKeyOnly), at FLASH_KEY_RECORD_ADDRESS, a place of its own in the
// boot block that no update writes. The board reads it in place; the tool
// that builds a flash image writes it and the one that shows an image reads
// it back.
#pragma once

#include "support/Base.h"

constexpr UINT32 BOOT_KEY_RECORD_SIGNATURE = SignatureOf('B', 'K', 'E', 'Y');
constexpr UINT16 BOOT_KEY_RECORD_VERSION = 1;
constexpr UINT32 BOOT_KEY_MAXIMUM = 2;
constexpr UINT32 BOOT_KEY_BYTES = 256;  // an RSA-2048 modulus

struct BOOT_KEY_RECORD {
  UINT32 Signature;      // BOOT_KEY_RECORD_SIGNATURE
  UINT16 Version;        // BOOT_KEY_RECORD_VERSION
  UINT8 KeyCount;        // 1 or 2
  UINT8 PrimaryKeyOnly;  // 0 or 1, the key-policy HOB's first byte
  // The moduli, least significant byte first, as the key provider hands them
  // out; a key past KeyCount is all zero.
  UINT8 Keys[BOOT_KEY_MAXIMUM][BOOT_KEY_BYTES];
  UINT32 Crc;  // CRC-32 of the bytes before it
};
static_assert(OFFSET_OF(BOOT_KEY_RECORD, Signature) == 0);
static_assert(OFFSET_OF(BOOT_KEY_RECORD, Version) == 4);
static_assert(OFFSET_OF(BOOT_KEY_RECORD, KeyCount) == 6);
static_assert(OFFSET_OF(BOOT_KEY_RECORD, PrimaryKeyOnly) == 7);
static_assert(OFFSET_OF(BOOT_KEY_RECORD, Keys) == 8);
static_assert(OFFSET_OF(BOOT_KEY_RECORD, Crc) == 520);
static_assert(sizeof(BOOT_KEY_RECORD) == 524);

extern "C" {

// Sets Record's signature, version and CRC over what the caller filled in.
VOID BootKeyRecordSeal(BOOT_KEY_RECORD *Record);

// EFI_SUCCESS when Record holds: signature, version, CRC, 1 or 2 keys, a
// policy of 0 or 1, unused keys zero. EFI_NOT_FOUND when its bytes are all
// erased (a ROM whose record was never written); EFI_VOLUME_CORRUPTED else.
[[nodiscard]] EFI_STATUS BootKeyRecordCheck(const BOOT_KEY_RECORD *Record);

}  // extern "C"
