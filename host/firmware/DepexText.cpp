/*
 * Turns dependency expressions in words into opcode bytes, and the evaluator's refusals into
 * one-line reasons. The parser itself checks only the words and the form of each GUID. Operand
 * counts, placement and the closing END are left to DepexCheck, which sees the finished bytes, and
 * DepexFaultText words its verdict.
 */
#include "host/firmware/DepexText.h"

#include <cctype>
#include <cstring>
#include <sstream>

#include "host/firmware/Guid.h"

namespace host {

namespace {

struct Word {
  const char *Name;
  uint8_t Opcode;
  bool TakesGuid;
};

// TakesGuid marks the opcodes that 16 GUID bytes follow, so PUSH takes 17 bytes and AND one.
constexpr Word kWords[] = {{"BEFORE", DEPEX_BEFORE, true}, {"AFTER", DEPEX_AFTER, true},  {"PUSH", DEPEX_PUSH, true},
                           {"AND", DEPEX_AND, false},      {"OR", DEPEX_OR, false},       {"NOT", DEPEX_NOT, false},
                           {"TRUE", DEPEX_TRUE, false},    {"FALSE", DEPEX_FALSE, false}, {"END", DEPEX_END, false},
                           {"SOR", DEPEX_SOR, false}};

std::string Upper(std::string Text) {
  for (char &C : Text) {
    C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
  }
  return Text;
}

}  // namespace

std::string DepexFaultText(const DEPEX_REPORT &Report) {
  const std::string At = " at byte " + std::to_string(Report.At);
  switch (Report.Fault) {
    case DEPEX_FAULT::NONE:
      return "no fault";
    case DEPEX_FAULT::EMPTY:
      return "the expression is empty";
    case DEPEX_FAULT::UNKNOWN_OPCODE:
      return "unknown opcode" + At;
    case DEPEX_FAULT::GUID_CUT:
      return "the GUID of the opcode" + At + " is cut short";
    case DEPEX_FAULT::NO_END:
      return "the expression has no END";
    case DEPEX_FAULT::BYTES_AFTER_END:
      return "bytes follow END" + At;
    case DEPEX_FAULT::STACK_OVERFLOW:
      return "more than " + std::to_string(DEPEX_MAXIMUM_DEPTH) + " values on the stack" + At;
    case DEPEX_FAULT::STACK_UNDERFLOW:
      return "the opcode" + At + " lacks its operands";
    case DEPEX_FAULT::NOT_ONE_VALUE:
      return "END" + At + " does not leave exactly one value";
    case DEPEX_FAULT::MISPLACED_BEFORE_AFTER:
      return "BEFORE and AFTER stand alone, as OP GUID END" + At;
    case DEPEX_FAULT::MISPLACED_SOR:
      return "SOR may only come first" + At;
  }
  // Reached only by a value that no case names; without a default label, a compiler can warn of an
  // enumerator left out above.
  return "fault " + std::to_string(static_cast<uint32_t>(Report.Fault));
}

// Error must not be null. After a failure *Bytes holds whatever was encoded up to that point, so
// callers must go by the result.
bool ParseDepexText(const std::string &Text, std::vector<uint8_t> *Bytes, std::string *Error) {
  Bytes->clear();
  std::istringstream In(Text);
  std::string Token;
  while (In >> Token) {
    const Word *Found = nullptr;
    for (const Word &W : kWords) {
      if (Upper(Token) == W.Name) {
        Found = &W;
      }
    }
    if (Found == nullptr) {
      *Error = "dependency expression: unknown word \"" + Token + "\"";
      return false;
    }
    Bytes->push_back(Found->Opcode);
    if (Found->TakesGuid) {
      std::string GuidText;
      EFI_GUID Guid;
      // GuidText stays empty when the text ends after the opcode, and the message then drops its
      // "not ..." part.
      if (!(In >> GuidText) || !ParseGuid(GuidText, &Guid)) {
        *Error = std::string("dependency expression: ") + Found->Name + " needs a GUID such as " +
                 "B9E0ABFE-5979-4914-977F-6DEE78C278A6" + (GuidText.empty() ? "" : ", not \"" + GuidText + "\"");
        return false;
      }
      // The GUID goes in as it lies in memory, not in the digit order of its text.
      const auto *Raw = reinterpret_cast<const uint8_t *>(&Guid);
      Bytes->insert(Bytes->end(), Raw, Raw + sizeof(Guid));
    }
  }
  DEPEX_FORM Form;
  DEPEX_REPORT Report;
  // Empty text also gets this far, as zero bytes. PUSH, a GUID, PUSH, a GUID, AND and END make 17
  // + 17 + 1 + 1 = 36 bytes.
  if (DepexCheck(Bytes->data(), static_cast<UINT32>(Bytes->size()), &Form, &Report) != DEPEX_FAULT::NONE) {
    *Error = "dependency expression: " + DepexFaultText(Report);
    return false;
  }
  return true;
}

}  // namespace host
