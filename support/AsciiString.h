// ASCII string length and copy for the assertion record.
#pragma once

#include "support/Base.h"

extern "C" {

// Number of bytes before the first zero byte of String.
UINTN AsciiStrLength(const CHAR8 *String);

// Copies Source with its terminating zero to Destination and returns the
// address just past the copied zero, where a following string can be laid.
// The ranges must not overlap.
CHAR8 *AsciiStrCopyEnd(CHAR8 *Destination, const CHAR8 *Source);

}  // extern "C"
