// The names of the EFI_STATUS values the reports use, one table for the host
// emulator's reports and the board's, and one way of writing a status without
// a name, so that the board's JSON line and the emulator's agree text for
// text. Freestanding: it includes only support/Base.h.
#pragma once

#include "support/Base.h"

namespace status_names {

struct NAMED_STATUS {
  EFI_STATUS Status;
  const char *Name;
};

inline constexpr NAMED_STATUS TABLE[] = {
    {EFI_SUCCESS, "EFI_SUCCESS"},
    {EFI_LOAD_ERROR, "EFI_LOAD_ERROR"},
    {EFI_INVALID_PARAMETER, "EFI_INVALID_PARAMETER"},
    {EFI_UNSUPPORTED, "EFI_UNSUPPORTED"},
    {EFI_BAD_BUFFER_SIZE, "EFI_BAD_BUFFER_SIZE"},
    {EFI_BUFFER_TOO_SMALL, "EFI_BUFFER_TOO_SMALL"},
    {EFI_NOT_READY, "EFI_NOT_READY"},
    {EFI_DEVICE_ERROR, "EFI_DEVICE_ERROR"},
    {EFI_OUT_OF_RESOURCES, "EFI_OUT_OF_RESOURCES"},
    {EFI_VOLUME_CORRUPTED, "EFI_VOLUME_CORRUPTED"},
    {EFI_NOT_FOUND, "EFI_NOT_FOUND"},
    {EFI_ALREADY_STARTED, "EFI_ALREADY_STARTED"},
    {EFI_SECURITY_VIOLATION, "EFI_SECURITY_VIOLATION"},
    {EFI_WARN_UNKNOWN_GLYPH, "EFI_WARN_UNKNOWN_GLYPH"},
    {EFI_WARN_DELETE_FAILURE, "EFI_WARN_DELETE_FAILURE"},
    {EFI_WARN_BUFFER_TOO_SMALL, "EFI_WARN_BUFFER_TOO_SMALL"},
};

// The name of Status; null for a value without one.
constexpr const char *Find(EFI_STATUS Status) {
  for (const NAMED_STATUS &N : TABLE) {
    if (N.Status == Status) {
      return N.Name;
    }
  }
  return nullptr;
}

// "0x", eight upper-case hexadecimal digits and a zero: a status without a name.
constexpr UINTN UNNAMED_TEXT_SIZE = 11;

// The name of Status, or Status written into Unnamed as "0x" and eight
// upper-case hexadecimal digits (Unnamed is then what is returned).
constexpr const char *NameOrHex(EFI_STATUS Status, CHAR8 (&Unnamed)[UNNAMED_TEXT_SIZE]) {
  if (const char *Name = Find(Status)) {
    return Name;
  }
  Unnamed[0] = '0';
  Unnamed[1] = 'x';
  for (UINTN I = 0; I < 8; I++) {
    Unnamed[2 + I] = "0123456789ABCDEF"[(Status >> (28 - 4 * I)) & 0xF];
  }
  Unnamed[10] = '\0';
  return Unnamed;
}

}  // namespace status_names
