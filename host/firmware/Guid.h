// GUIDs as text and compared, for the emulator's databases and for messages.
#pragma once

#include <string>

#include "support/Base.h"

namespace host {

// The stored form of registry text such as "DD66725F-5EF0-44F6-913F-EB032DAC6859";
// aborts the process with a message for malformed text (a fault of the caller's
// own constant, never of outside input).
EFI_GUID GuidFromString(const std::string &Text);
// The stored form of registry text from outside (36 characters, hex digits and
// hyphens in their places); false for anything else.
bool ParseGuid(const std::string &Text, EFI_GUID *Guid);
// Registry text, upper-case hex.
std::string GuidToString(const EFI_GUID &Guid);
bool SameGuid(const EFI_GUID &A, const EFI_GUID &B);

}  // namespace host
