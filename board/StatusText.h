// EFI_STATUS values as the host emulator names them in its reports, so that
// the board's JSON line and the emulator's agree text for text.
#pragma once

#include "support/Base.h"

// The status's name, or "0x" and 8 hexadecimal digits for one without a name
// (written to a buffer that the next call reuses).
const char *StatusText(EFI_STATUS Status);
