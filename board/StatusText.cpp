/*
 * Turns a status into text, using one static buffer for unnamed codes.
 */
#include "board/StatusText.h"

#include "platform-core/StatusNames.h"

namespace {

CHAR8 Unnamed[status_names::UNNAMED_TEXT_SIZE];

}  // namespace

const char *StatusText(EFI_STATUS Status) { return status_names::NameOrHex(Status, Unnamed); }
