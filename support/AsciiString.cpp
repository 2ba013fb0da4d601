/*
 * Measures and copies strings up to their zero byte; callers must ensure termination and room for
 * the copy.
 */
#include "support/AsciiString.h"

extern "C" {

UINTN AsciiStrLength(const CHAR8 *String) {
  UINTN Length = 0;
  while (String[Length] != 0) {
    Length++;
  }
  return Length;
}

CHAR8 *AsciiStrCopyEnd(CHAR8 *Destination, const CHAR8 *Source) {
  do {
    *Destination = *Source++;
  } while (*Destination++ != 0);
  return Destination;
}

}  // extern "C"
