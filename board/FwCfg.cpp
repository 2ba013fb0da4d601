/*
 * Reads fw_cfg items one byte at a time through the I/O ports. Writing a selector starts an item
 * at its first byte and each data read moves on by one, so the read position lives in the device
 * and calls must not be interleaved. FwCfgFind leaves the device inside the directory; the file's
 * contents are then read by passing the selector it found to FwCfgRead.
 */
#include "board/FwCfg.h"

#include "board/PortIo.h"
#include "platform-core/ByteOrder.h"

namespace {

constexpr UINT16 FW_CFG_SELECTOR_PORT = 0x510;
constexpr UINT16 FW_CFG_DATA_PORT = 0x511;
constexpr UINT16 FW_CFG_SIGNATURE = 0x0000;
constexpr UINT16 FW_CFG_RAM_SIZE = 0x0003;
constexpr UINT16 FW_CFG_FILE_DIR = 0x0019;
constexpr UINT32 FW_CFG_NAME_BYTES = 56;

void Select(UINT16 Item) { PortWrite16(FW_CFG_SELECTOR_PORT, Item); }

void ReadSelected(VOID *Buffer, UINT32 Length) {
  UINT8 *Bytes = static_cast<UINT8 *>(Buffer);
  for (UINT32 I = 0; I < Length; I++) {
    Bytes[I] = PortRead8(FW_CFG_DATA_PORT);
  }
}

// Stops after 56 bytes, so a name that fills its field without a NUL is not read past.
bool SameName(const char *A, const char *B) {
  for (UINT32 I = 0; I < FW_CFG_NAME_BYTES; I++) {
    if (A[I] != B[I]) {
      return false;
    }
    if (A[I] == '\0') {
      return true;
    }
  }
  return true;
}

}  // namespace

bool FwCfgPresent() {
  UINT8 Signature[4];
  FwCfgRead(FW_CFG_SIGNATURE, Signature, sizeof(Signature));
  return Signature[0] == 'Q' && Signature[1] == 'E' && Signature[2] == 'M' && Signature[3] == 'U';
}

void FwCfgRead(UINT16 Item, VOID *Buffer, UINT32 Length) {
  Select(Item);
  ReadSelected(Buffer, Length);
}

void FwCfgReadNext(VOID *Buffer, UINT32 Length) { ReadSelected(Buffer, Length); }

bool FwCfgFind(const char *Name, FW_CFG_FILE *File) {
  UINT8 Count[4];
  FwCfgRead(FW_CFG_FILE_DIR, Count, sizeof(Count));
  const UINT32 Files = ReadBig32(Count);
  for (UINT32 I = 0; I < Files; I++) {
    // Each entry: size (32-bit), selector (16-bit), reserved (16-bit), all
    // big-endian, then the NUL-terminated name.
    UINT8 Entry[8];
    char EntryName[FW_CFG_NAME_BYTES];
    // Both parts are read even when the name will not match, since only that brings the device to
    // the next 64-byte entry.
    ReadSelected(Entry, sizeof(Entry));
    ReadSelected(EntryName, sizeof(EntryName));
    if (SameName(EntryName, Name)) {
      File->Size = ReadBig32(Entry);
      File->Select = ReadBig16(Entry + 4);
      return true;
    }
  }
  return false;
}

UINT64 FwCfgRamSize() {
  UINT64 Size = 0;
  FwCfgRead(FW_CFG_RAM_SIZE, &Size, sizeof(Size));
  // The pc machine keeps RAM below 4 GiB up to 3 GiB once there is 3.5 GiB or more.
  constexpr UINT64 LOW_RAM_LIMIT = 0xC0000000ull;
  // 2 GiB is returned unchanged; 3.5 GiB (0xE0000000) gives 3 GiB.
  return Size >= 0xE0000000ull ? LOW_RAM_LIMIT : Size;
}
