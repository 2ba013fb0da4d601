/*
 * Collects the fw_cfg inputs into one BOARD_INPUTS, starting from zeroes so that an absent input
 * leaves its default. Inputs of a fixed size go through ReadFixed, while keys, hold and fault are
 * looked up directly because their size varies or only their presence counts. The first malformed
 * input ends the reading through Refuse, and *Inputs is then only partly filled and must not be
 * used.
 */
#include "board/BoardInputs.h"

#include "board/BoardMemoryMap.h"
#include "board/BoardRuntime.h"
#include "board/FwCfg.h"
#include "board/Serial.h"
#include "platform-core/flash/BootPlatformRecord.h"

namespace {

// Prefix and Name joined into Buffer (56 bytes, fw_cfg's name size).
void InputName(const char *Name, char (&Buffer)[56]) {
  // Both loops stop at 55 characters, which keeps the last byte for the terminator; a longer name
  // is cut short, not reported.
  const char PREFIX[] = BOARD_FW_CFG_PREFIX;
  UINT32 At = 0;
  for (UINT32 I = 0; PREFIX[I] != '\0' && At < 55; I++) {
    Buffer[At++] = PREFIX[I];
  }
  for (UINT32 I = 0; Name[I] != '\0' && At < 55; I++) {
    Buffer[At++] = Name[I];
  }
  Buffer[At] = '\0';
}

// The result is false every time, so that a caller can report and fail in one return statement.
bool Refuse(const char *Name, const char *Why) {
  SerialWrite("board: input ");
  SerialWrite(BOARD_FW_CFG_PREFIX);
  SerialWrite(Name);
  SerialWrite(": ");
  SerialWrite(Why);
  SerialWrite("\n");
  return false;
}

// Reads input Name of exactly Size bytes into Buffer. *Present says whether
// it exists; false (and a reason) when it exists with another size.
bool ReadFixed(const char *Name, VOID *Buffer, UINT32 Size, bool *Present) {
  char Full[56];
  InputName(Name, Full);
  FW_CFG_FILE File;
  *Present = FwCfgFind(Full, &File);
  // An absent input is no error, and Buffer keeps what the caller put there; this is how the
  // default boot mode survives.
  if (!*Present) {
    return true;
  }
  if (File.Size != Size) {
    return Refuse(Name, "has the wrong size");
  }
  FwCfgRead(File.Select, Buffer, Size);
  return true;
}

}  // namespace

bool ReadBoardInputs(BOARD_INPUTS *Inputs) {
  BoardZero(Inputs, sizeof(*Inputs));
  bool Present = false;
  UINT32 Mode = BOOT_ON_FLASH_UPDATE;
  if (!ReadFixed("boot-mode", &Mode, sizeof(Mode), &Present)) {
    return false;
  }
  Inputs->BootMode = Mode;
  if (!ReadFixed("variable", &Inputs->Variable, sizeof(Inputs->Variable), &Inputs->HasVariable)) {
    return false;
  }
  UINT64 Range[2] = {0, 0};
  if (!ReadFixed("range", Range, sizeof(Range), &Inputs->HasRange)) {
    return false;
  }
  // The base is tested first so that the subtraction cannot wrap. Base 0xFFFFF000 with size 0x1000
  // ends exactly at 4 GiB and passes; size 0x1001 is refused.
  if (Inputs->HasRange && (Range[0] > 0xFFFFFFFFull || Range[1] > 0x100000000ull - Range[0])) {
    return Refuse("range", "lies beyond 4 GiB");
  }
  Inputs->RangeBase = Range[0];
  Inputs->RangeSize = Range[1];
  // The loop looks one name past the last slot, only to refuse a surplus key before anything is
  // written to Keys. It ends at the first name missing, so with key0 and key2 given, only key0 is
  // read. The name has room for a single digit, which bounds BOARD_MAXIMUM_KEYS to 9.
  for (UINT32 I = 0; I <= BOARD_MAXIMUM_KEYS; I++) {
    char Name[8] = {'k', 'e', 'y', static_cast<char>('0' + I), '\0'};
    char Full[56];
    InputName(Name, Full);
    FW_CFG_FILE File;
    if (!FwCfgFind(Full, &File)) {
      break;
    }
    if (I == BOARD_MAXIMUM_KEYS) {
      return Refuse(Name, "is one key too many");
    }
    // A shorter key is accepted: its length goes into KeySizes and the rest of its slot stays
    // zero.
    if (File.Size > BOARD_KEY_BYTES) {
      return Refuse(Name, "is longer than an RSA-2048 modulus");
    }
    FwCfgRead(File.Select, Inputs->Keys[I], File.Size);
    Inputs->KeySizes[I] = File.Size;
    Inputs->KeyCount = I + 1;
  }
  if (!ReadFixed("policy", &Inputs->PrimaryKeyOnly, 1, &Inputs->HasPolicy)) {
    return false;
  }
  UINT8 Platform = 0;
  bool NamedPlatform = false;
  if (!ReadFixed("platform", &Platform, 1, &NamedPlatform)) {
    return false;
  }
  if (NamedPlatform && Platform > 1) {
    return Refuse("platform", "is 0 (framework) or 1 (pi)");
  }
  // The one setting: fw_cfg names it for a run, the flash's boot block
  // carries it for a board that boots from a flash image.
  Inputs->PiPlatform =
      NamedPlatform ? Platform == 1
                    : BootPlatformIsPi(*reinterpret_cast<const BOOT_PLATFORM_RECORD *>(BOOT_PLATFORM_RECORD_ADDRESS));
  char Full[56];
  FW_CFG_FILE File;
  InputName("hold", Full);
  Inputs->Hold = FwCfgFind(Full, &File);
  InputName("fault", Full);
  if (FwCfgFind(Full, &File)) {
    const char EXPECTED[] = "locate-capsule-ppi";
    char Text[sizeof(EXPECTED)] = {};
    // The file holds the text without a terminator: 18 bytes, against 19 for the array. Checking
    // the size first keeps the read inside Text.
    if (File.Size != sizeof(EXPECTED) - 1) {
      return Refuse("fault", "names no fault the board knows");
    }
    FwCfgRead(File.Select, Text, File.Size);
    if (!BoardSameBytes(Text, EXPECTED, sizeof(EXPECTED) - 1)) {
      return Refuse("fault", "names no fault the board knows");
    }
    Inputs->FailLocateCapsulePpi = true;
  }
  return true;
}
