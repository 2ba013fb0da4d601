/*
 * Folds each byte into the CRC by one table lookup instead of eight bit steps.
 */
#include "platform-core/flash/Crc32.h"

namespace {

// The byte-at-a-time table, computed when the code is compiled.
struct CRC32_TABLE {
  UINT32 Entry[256];
};

constexpr CRC32_TABLE MakeTable() {
  CRC32_TABLE Table = {};
  for (UINT32 Byte = 0; Byte < 256; Byte++) {
    UINT32 Value = Byte;
    for (UINT32 Bit = 0; Bit < 8; Bit++) {
      // Byte 128 shifts down to 1 in seven steps, so its entry is the polynomial itself.
      Value = (Value & 1) != 0 ? (Value >> 1) ^ 0xEDB88320u : Value >> 1;
    }
    Table.Entry[Byte] = Value;
  }
  return Table;
}

constexpr CRC32_TABLE CRC32 = MakeTable();
static_assert(CRC32.Entry[1] == 0x77073096u && CRC32.Entry[255] == 0x2D02EF8Du);

}  // namespace

extern "C" {

UINT32 Crc32Update(UINT32 Crc, const VOID *Data, UINT32 Length) {
  const UINT8 *Bytes = static_cast<const UINT8 *>(Data);
  // Undoes the previous call's final inversion; a Crc of 0 becomes the initial 0xFFFFFFFF.
  Crc = ~Crc;
  for (UINT32 I = 0; I < Length; I++) {
    Crc = CRC32.Entry[(Crc ^ Bytes[I]) & 0xFF] ^ (Crc >> 8);
  }
  return ~Crc;
}

}  // extern "C"
