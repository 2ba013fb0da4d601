/*
 * Gives commands their one-line refusal with its exit code, and a strict parser for numeric
 * options.
 */
#include "tools/capsule-tool/ToolInputs.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <iostream>

namespace tools {

int Refuse(const char *Command, const std::string &Reason) {
  std::cerr << "capsule-tool " << Command << ": " << Reason << "\n";
  return 2;
}

bool ParseUnsigned(const std::string &Text, uint64_t *Value) {
  // A bare "0x" is not taken as hex: it is parsed as decimal, strtoull stops at the x, and the End
  // check rejects it.
  const bool HexForm = Text.size() > 2 && Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X');
  const char *Digits = Text.c_str() + (HexForm ? 2 : 0);
  // strtoull would skip white space and take a sign, and read a leading 0 as octal.
  if (!(std::isdigit(static_cast<unsigned char>(*Digits)) ||
        (HexForm && std::isxdigit(static_cast<unsigned char>(*Digits))))) {
    return false;
  }
  char *End = nullptr;
  errno = 0;
  const unsigned long long Number = std::strtoull(Digits, &End, HexForm ? 16 : 10);
  // errno catches values beyond 64 bits, for which strtoull returns its maximum.
  if (errno != 0 || End != Text.c_str() + Text.size()) {
    return false;
  }
  *Value = Number;
  return true;
}

}  // namespace tools
