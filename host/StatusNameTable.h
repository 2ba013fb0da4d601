// The names of the EFI_STATUS values the reports use, one table for the host
// emulator's reports and the board's (freestanding: it includes only
// support/Base.h, so the board's boot code builds it too).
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

// The name of Status; null for a value without one (reports then print it
// as "0x" and eight upper-case hexadecimal digits).
constexpr const char *Find(EFI_STATUS Status) {
  for (const NAMED_STATUS &N : TABLE) {
    if (N.Status == Status) {
      return N.Name;
    }
  }
  return nullptr;
}

}  // namespace status_names
