/*
 * Runs a dependency expression as a stack program whose values are single bits. DepexEvaluate
 * walks the bytes twice through Run: first by way of DepexCheck, without a callback, to judge the
 * shape, then with the callback to compute the value. Because both passes share one walk, they
 * cannot disagree on what is well formed. No state outlives a call; results leave through the
 * caller's pointers.
 */
#include "platform-core/DependencyExpression.h"

#include "platform-core/ByteOrder.h"

namespace {

DEPEX_FAULT Refuse(DEPEX_REPORT *Report, DEPEX_FAULT Fault, UINT32 At) {
  if (Report != nullptr) {
    Report->Fault = Fault;
    Report->At = At;
  }
  return Fault;
}

EFI_GUID GuidAt(const UINT8 *Bytes) {
  EFI_GUID Guid;
  Guid.Data1 = ReadLittle32(Bytes);
  Guid.Data2 = ReadLittle16(Bytes + 4);
  Guid.Data3 = ReadLittle16(Bytes + 6);
  for (UINT32 I = 0; I < 8; I++) {
    Guid.Data4[I] = Bytes[8 + I];
  }
  return Guid;
}

// One walk serves both the check and the evaluation: with Installed null,
// PUSH pushes false and no PPI is asked about. The stack is the low Depth bits
// of Stack, the top in bit 0.
DEPEX_FAULT Run(const UINT8 *Expression, UINT32 Length, DEPEX_PPI_INSTALLED Installed, VOID *Context, bool *Value,
                DEPEX_FORM *Form, DEPEX_REPORT *Report) {
  *Value = false;
  // The outputs are reset before anything is judged. A later refusal can still leave
  // ScheduleOnRequest true, so Form means something only when NONE is returned.
  Form->Kind = DEPEX_KIND::EXPRESSION;
  Form->ScheduleOnRequest = false;
  Form->Target = EFI_GUID{};
  if (Report != nullptr) {
    Report->Fault = DEPEX_FAULT::NONE;
    Report->At = 0;
  }
  if (Length == 0) {
    return Refuse(Report, DEPEX_FAULT::EMPTY, 0);
  }
  UINT64 Stack = 0;
  UINT32 Depth = 0;
  for (UINT32 At = 0; At < Length;) {
    const UINT8 Op = Expression[At];
    // At is below Length here, so this cannot wrap. A lone PUSH, GUID, END is 18 bytes and gives
    // Left 17 at offset 0.
    const UINT32 Left = Length - At - 1;  // bytes after the opcode
    switch (Op) {
      case DEPEX_BEFORE:
      case DEPEX_AFTER:
        // The order forms are whole expressions of their own: OP GUID END.
        if (At != 0) {
          return Refuse(Report, DEPEX_FAULT::MISPLACED_BEFORE_AFTER, At);
        }
        if (Left < DEPEX_GUID_BYTES) {
          return Refuse(Report, DEPEX_FAULT::GUID_CUT, At);
        }
        // With exactly 16 bytes left the GUID ends the expression, and reading the END position
        // below would go past Length.
        if (Left == DEPEX_GUID_BYTES) {
          return Refuse(Report, DEPEX_FAULT::NO_END, Length);
        }
        if (Expression[At + 1 + DEPEX_GUID_BYTES] != DEPEX_END) {
          return Refuse(Report, DEPEX_FAULT::MISPLACED_BEFORE_AFTER, At);
        }
        if (Left > DEPEX_GUID_BYTES + 1) {
          return Refuse(Report, DEPEX_FAULT::BYTES_AFTER_END, At + 1 + DEPEX_GUID_BYTES);
        }
        Form->Kind = Op == DEPEX_BEFORE ? DEPEX_KIND::BEFORE : DEPEX_KIND::AFTER;
        Form->Target = GuidAt(Expression + At + 1);
        return DEPEX_FAULT::NONE;
      case DEPEX_SOR:
        if (At != 0) {
          return Refuse(Report, DEPEX_FAULT::MISPLACED_SOR, At);
        }
        // SOR pushes nothing, so SOR followed directly by END is refused with NOT_ONE_VALUE. It
        // also moves At off 0, which rules out a BEFORE or AFTER behind it.
        Form->ScheduleOnRequest = true;
        At++;
        break;
      case DEPEX_PUSH:
      case DEPEX_TRUE:
      case DEPEX_FALSE: {
        if (Op == DEPEX_PUSH && Left < DEPEX_GUID_BYTES) {
          return Refuse(Report, DEPEX_FAULT::GUID_CUT, At);
        }
        // A 65th push would shift the oldest value out of the word unnoticed.
        if (Depth == DEPEX_MAXIMUM_DEPTH) {
          return Refuse(Report, DEPEX_FAULT::STACK_OVERFLOW, At);
        }
        bool Pushed = Op == DEPEX_TRUE;
        if (Op == DEPEX_PUSH && Installed != nullptr) {
          const EFI_GUID Guid = GuidAt(Expression + At + 1);
          Pushed = Installed(&Guid, Context);
        }
        Stack = (Stack << 1) | (Pushed ? 1u : 0u);
        Depth++;
        At += Op == DEPEX_PUSH ? 1 + DEPEX_GUID_BYTES : 1;
        break;
      }
      case DEPEX_AND:
      case DEPEX_OR:
        if (Depth < 2) {
          return Refuse(Report, DEPEX_FAULT::STACK_UNDERFLOW, At);
        }
        {
          // The two low bits are replaced by one result and deeper values move down a place. With
          // three values in Stack = 110 binary, Top is 0 and Next is 1: OR leaves 11, AND leaves
          // 10, and Depth becomes 2.
          const UINT64 Top = Stack & 1u, Next = (Stack >> 1) & 1u;
          Stack = ((Stack >> 2) << 1) | (Op == DEPEX_AND ? (Top & Next) : (Top | Next));
        }
        Depth--;
        At++;
        break;
      case DEPEX_NOT:
        if (Depth < 1) {
          return Refuse(Report, DEPEX_FAULT::STACK_UNDERFLOW, At);
        }
        // Flips only the top value; the bits below it in the stack are untouched.
        Stack ^= 1u;
        At++;
        break;
      case DEPEX_END:
        if (At + 1 != Length) {
          return Refuse(Report, DEPEX_FAULT::BYTES_AFTER_END, At);
        }
        if (Depth != 1) {
          return Refuse(Report, DEPEX_FAULT::NOT_ONE_VALUE, At);
        }
        *Value = (Stack & 1u) != 0;
        return DEPEX_FAULT::NONE;
      default:
        return Refuse(Report, DEPEX_FAULT::UNKNOWN_OPCODE, At);
    }
  }
  // Reached when the last opcode ends exactly at Length without being END, for example a PUSH
  // whose GUID is the final 16 bytes.
  return Refuse(Report, DEPEX_FAULT::NO_END, Length);
}

}  // namespace

DEPEX_FAULT DepexCheck(const UINT8 *Expression, UINT32 Length, DEPEX_FORM *Form, DEPEX_REPORT *Report) {
  bool Ignored;
  return Run(Expression, Length, nullptr, nullptr, &Ignored, Form, Report);
}

DEPEX_FAULT DepexEvaluate(const UINT8 *Expression, UINT32 Length, DEPEX_PPI_INSTALLED Installed, VOID *Context,
                          bool *Value, DEPEX_FORM *Form, DEPEX_REPORT *Report) {
  // The shape first, so that no PPI is asked about for an expression that
  // would be refused further on.
  const DEPEX_FAULT Fault = DepexCheck(Expression, Length, Form, Report);
  if (Fault != DEPEX_FAULT::NONE) {
    *Value = false;
    return Fault;
  }
  // BEFORE and AFTER leave no value on a stack, so the second walk would have nothing to compute.
  if (Form->Kind != DEPEX_KIND::EXPRESSION) {
    *Value = false;
    return DEPEX_FAULT::NONE;
  }
  // This pass sets Form and Report again from the same bytes, which must not change between the
  // two walks.
  return Run(Expression, Length, Installed, Context, Value, Form, Report);
}
