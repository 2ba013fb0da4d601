// CRC-32 as IEEE 802.3, zlib and PNG compute it (reflected polynomial
// 0xEDB88320, initial value and final XOR 0xFFFFFFFF): the store's and the
// key record's check against torn and damaged bytes. Every burst of up to 32
// wrong bits is caught, and any other damage with a chance of 2^-32 of
// passing, which is what a torn write leaves; no key is needed, since
// nothing here defends against someone who writes the flash on purpose (the
// slots are judged by their SHA-256 and the capsule's signature).
#pragma once

#include "support/Base.h"

extern "C" {

// The CRC of Length bytes at Data, continuing from Crc: Crc32Update(0, ...)
// starts a new one, and Crc32Update(Crc32Update(0, A), B) is the CRC of A
// followed by B. Data is not read when Length is 0.
UINT32 Crc32Update(UINT32 Crc, const VOID *Data, UINT32 Length);

}  // extern "C"
