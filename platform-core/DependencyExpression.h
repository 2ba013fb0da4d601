// PI dependency expressions: the stack programs in a PEIM's PEI_DEPEX section
// (and a driver's DXE_DEPEX) that say when a Foundation may dispatch it. The
// one evaluator both Foundations run: every opcode as PI defines it, the
// expression's shape checked whole before its value is trusted. Freestanding:
// no library, no allocation; the stack is one 64-bit word.
#pragma once

#include "support/Base.h"

// Opcodes. BEFORE and AFTER take a file name, PUSH a PPI's GUID, each as the
// 16 bytes that follow the opcode in stored form.
constexpr UINT8 DEPEX_BEFORE = 0x00;
constexpr UINT8 DEPEX_AFTER = 0x01;
constexpr UINT8 DEPEX_PUSH = 0x02;
constexpr UINT8 DEPEX_AND = 0x03;
constexpr UINT8 DEPEX_OR = 0x04;
constexpr UINT8 DEPEX_NOT = 0x05;
constexpr UINT8 DEPEX_TRUE = 0x06;
constexpr UINT8 DEPEX_FALSE = 0x07;
constexpr UINT8 DEPEX_END = 0x08;
constexpr UINT8 DEPEX_SOR = 0x09;
constexpr UINT32 DEPEX_GUID_BYTES = 16;

// The deepest stack an expression may build: one bit per value in a 64-bit word.
constexpr UINT32 DEPEX_MAXIMUM_DEPTH = 64;

// Why an expression is refused; At in DEPEX_REPORT is the offending opcode's offset.
enum class DEPEX_FAULT : UINT8 {
  NONE,
  EMPTY,                   // no bytes
  UNKNOWN_OPCODE,          // a byte above SOR where an opcode belongs
  GUID_CUT,                // BEFORE, AFTER or PUSH without 16 bytes after it
  NO_END,                  // the bytes run out before END
  BYTES_AFTER_END,         // END is not the last byte
  STACK_OVERFLOW,          // more than DEPEX_MAXIMUM_DEPTH values
  STACK_UNDERFLOW,         // AND, OR or NOT without their operands
  NOT_ONE_VALUE,           // END finds other than exactly one value
  MISPLACED_BEFORE_AFTER,  // BEFORE or AFTER not alone as "OP GUID END"
  MISPLACED_SOR,           // SOR other than first
};

// What an accepted expression is: a condition on installed PPIs (EXPRESSION),
// or an order relative to another file, whose name is Target (BEFORE: dispatch
// just before it; AFTER: just after it). ScheduleOnRequest: the expression
// starts with SOR, so the file waits for a request to schedule it before its
// condition counts.
enum class DEPEX_KIND : UINT8 { EXPRESSION, BEFORE, AFTER };

struct DEPEX_FORM {
  DEPEX_KIND Kind;
  bool ScheduleOnRequest;
  EFI_GUID Target;
};

struct DEPEX_REPORT {
  DEPEX_FAULT Fault;
  UINT32 At;
};

// Answers whether a PPI of Guid is installed; Context is the caller's.
typedef bool (*DEPEX_PPI_INSTALLED)(const EFI_GUID *Guid, VOID *Context);

// Checks the shape of Expression[0, Length) without asking about any PPI and
// sets *Form. DEPEX_FAULT::NONE, or the fault with *Report filled (Report may
// be null).
DEPEX_FAULT DepexCheck(const UINT8 *Expression, UINT32 Length, DEPEX_FORM *Form, DEPEX_REPORT *Report);

// Checks Expression[0, Length) as DepexCheck does and, for an EXPRESSION,
// evaluates it: PUSH asks Installed(Guid, Context), TRUE and FALSE push
// themselves, AND, OR and NOT combine, END yields the one value left. *Value
// is that value (false for BEFORE and AFTER, which are orders, not
// conditions); SOR itself adds nothing to it. Installed is called only for an
// expression whose shape holds. The fault as DepexCheck gives it.
DEPEX_FAULT DepexEvaluate(const UINT8 *Expression, UINT32 Length, DEPEX_PPI_INSTALLED Installed, VOID *Context,
                          bool *Value, DEPEX_FORM *Form, DEPEX_REPORT *Report);
