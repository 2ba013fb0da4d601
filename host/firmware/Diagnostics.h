// Small helpers for the one-line reasons that the loaders and parsers give.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace host {

// "0x1A2B": an address, offset or size in a message.
inline std::string HexText(uint64_t Value) {
  char Text[24];
  std::snprintf(Text, sizeof(Text), "0x%llX", static_cast<unsigned long long>(Value));
  return Text;
}

// Stores Reason in *Error (when Error is given) and returns false, for early returns.
inline bool Refuse(std::string *Error, const std::string &Reason) {
  if (Error != nullptr) {
    *Error = Reason;
  }
  return false;
}

}  // namespace host
