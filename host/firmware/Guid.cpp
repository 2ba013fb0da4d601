/*
 * Turns GUIDs into registry text and back and compares them byte for byte. GuidFromString wraps
 * ParseGuid and makes its refusal fatal.
 */
#include "host/firmware/Guid.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace host {

bool SameGuid(const EFI_GUID &A, const EFI_GUID &B) { return std::memcmp(&A, &B, sizeof(EFI_GUID)) == 0; }

bool ParseGuid(const std::string &Text, EFI_GUID *Guid) {
  static const char kShape[] = "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX";
  if (Text.size() != sizeof(kShape) - 1) {
    return false;
  }
  // The shape is settled before the scan because sscanf's %x alone would also take leading spaces,
  // signs, a 0x prefix or too few digits.
  for (size_t I = 0; I < Text.size(); I++) {
    if (kShape[I] == '-' ? Text[I] != '-' : std::isxdigit(static_cast<unsigned char>(Text[I])) == 0) {
      return false;
    }
  }
  unsigned D1, D2, D3, B[8];
  if (std::sscanf(Text.c_str(), "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x", &D1, &D2, &D3, &B[0], &B[1], &B[2], &B[3],
                  &B[4], &B[5], &B[6], &B[7]) != 11) {
    return false;
  }
  // Guid is written only once the whole text has passed, so refused text leaves it untouched. The
  // last sixteen digits fill Data4 in text order.
  Guid->Data1 = D1;
  Guid->Data2 = static_cast<UINT16>(D2);
  Guid->Data3 = static_cast<UINT16>(D3);
  for (int I = 0; I < 8; I++) {
    Guid->Data4[I] = static_cast<UINT8>(B[I]);
  }
  return true;
}

EFI_GUID GuidFromString(const std::string &Text) {
  EFI_GUID Guid{};
  if (!ParseGuid(Text, &Guid)) {
    std::fprintf(stderr, "emulator: malformed GUID text \"%s\"\n", Text.c_str());
    std::abort();
  }
  return Guid;
}

std::string GuidToString(const EFI_GUID &Guid) {
  // 32 digits, 4 hyphens and the terminator take 37 bytes.
  char Text[40];
  std::snprintf(Text, sizeof(Text), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", Guid.Data1, Guid.Data2,
                Guid.Data3, Guid.Data4[0], Guid.Data4[1], Guid.Data4[2], Guid.Data4[3], Guid.Data4[4], Guid.Data4[5],
                Guid.Data4[6], Guid.Data4[7]);
  return Text;
}

}  // namespace host
