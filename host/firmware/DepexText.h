// Dependency expressions in words, for the tools that write firmware files
// (mkffs --depex) and the messages that name a refused one: opcodes by their
// PI names, each GUID operand in registry form after its opcode, e.g.
//   PUSH B9E0ABFE-5979-4914-977F-6DEE78C278A6 PUSH 2AB86EF5-ECB5-4134-B556-3854CA1FE1B4 AND END
// The bytes are judged by the platform core's evaluator
// (platform-core/DependencyExpression.h), the one that dispatches them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform-core/DependencyExpression.h"

namespace host {

// The bytes of Text (opcodes case-insensitive, separated by white space). False
// with a one-line reason for an unknown word, a missing or malformed GUID, or
// an expression the evaluator refuses.
bool ParseDepexText(const std::string &Text, std::vector<uint8_t> *Bytes, std::string *Error);

// The one-line reason for a refusal of the evaluator.
std::string DepexFaultText(const DEPEX_REPORT &Report);

}  // namespace host
