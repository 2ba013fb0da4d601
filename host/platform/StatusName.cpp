/*
 * Copies the text into a string, since the buffer it may lie in ends with the call.
 */
#include "host/platform/StatusName.h"

#include "platform-core/StatusNames.h"

namespace host {

std::string StatusName(EFI_STATUS Status) {
  char Unnamed[status_names::UNNAMED_TEXT_SIZE];
  return status_names::NameOrHex(Status, Unnamed);
}

}  // namespace host
