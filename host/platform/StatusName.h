// EFI_STATUS values as text, for logs, messages and test traces.
#pragma once

#include <string>

#include "support/Base.h"

namespace host {

// The status's name (e.g. "EFI_NOT_FOUND"), or its hex value when it has none.
std::string StatusName(EFI_STATUS Status);

}  // namespace host
