// A plain reference model of PI dependency expressions, written apart from the
// platform core's evaluator and held against it by the table test and the
// fuzzer: the bytes cut into opcodes first, then the rules applied one opcode
// at a time over a vector stack.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "platform-core/DependencyExpression.h"

namespace test_common {

struct DepexVerdict {
  DEPEX_FAULT Fault = DEPEX_FAULT::NONE;
  uint32_t At = 0;
  DEPEX_KIND Kind = DEPEX_KIND::EXPRESSION;
  bool ScheduleOnRequest = false;
  bool Value = false;
  EFI_GUID Target = {};
};

// Installed answers for one PUSH operand; it is asked only once the whole
// expression is known to be well formed.
inline DepexVerdict ModelDepex(const std::vector<uint8_t> &Bytes,
                               const std::function<bool(const EFI_GUID &)> &Installed) {
  DepexVerdict V;
  auto Fail = [&](DEPEX_FAULT Fault, uint32_t At) {
    V.Fault = Fault;
    V.At = At;
    V.Value = false;
    V.Kind = DEPEX_KIND::EXPRESSION;
    V.ScheduleOnRequest = false;
    V.Target = {};
    return V;
  };
  if (Bytes.empty()) {
    return Fail(DEPEX_FAULT::EMPTY, 0);
  }
  auto GuidAt = [&](size_t At) {
    EFI_GUID G;
    std::memcpy(&G, &Bytes[At], sizeof(G));
    return G;
  };
  std::vector<EFI_GUID> Pushed;  // operands in order, asked after the walk
  std::vector<int> Program;      // opcodes, with -1 - k for the k-th PUSH
  size_t Stack = 0;
  bool Ended = false;
  for (size_t At = 0; At < Bytes.size() && !Ended;) {
    const uint8_t Op = Bytes[At];
    const size_t Rest = Bytes.size() - At - 1;
    const bool Guided = Op == DEPEX_BEFORE || Op == DEPEX_AFTER || Op == DEPEX_PUSH;
    if (Op > DEPEX_SOR) {
      return Fail(DEPEX_FAULT::UNKNOWN_OPCODE, At);
    }
    if ((Op == DEPEX_BEFORE || Op == DEPEX_AFTER) && At != 0) {
      return Fail(DEPEX_FAULT::MISPLACED_BEFORE_AFTER, At);
    }
    if (Guided && Rest < 16) {
      return Fail(DEPEX_FAULT::GUID_CUT, At);
    }
    if (Op == DEPEX_BEFORE || Op == DEPEX_AFTER) {
      if (Rest == 16) {
        return Fail(DEPEX_FAULT::NO_END, Bytes.size());
      }
      if (Bytes[17] != DEPEX_END) {
        return Fail(DEPEX_FAULT::MISPLACED_BEFORE_AFTER, 0);
      }
      if (Bytes.size() > 18) {
        return Fail(DEPEX_FAULT::BYTES_AFTER_END, 17);
      }
      V.Kind = Op == DEPEX_BEFORE ? DEPEX_KIND::BEFORE : DEPEX_KIND::AFTER;
      V.Target = GuidAt(1);
      return V;
    }
    if (Op == DEPEX_SOR) {
      if (At != 0) {
        return Fail(DEPEX_FAULT::MISPLACED_SOR, At);
      }
      V.ScheduleOnRequest = true;
    } else if (Op == DEPEX_PUSH || Op == DEPEX_TRUE || Op == DEPEX_FALSE) {
      if (Stack == DEPEX_MAXIMUM_DEPTH) {
        return Fail(DEPEX_FAULT::STACK_OVERFLOW, At);
      }
      Stack++;
      if (Op == DEPEX_PUSH) {
        Pushed.push_back(GuidAt(At + 1));
        Program.push_back(-static_cast<int>(Pushed.size()));
      } else {
        Program.push_back(Op);
      }
    } else if (Op == DEPEX_AND || Op == DEPEX_OR || Op == DEPEX_NOT) {
      const size_t Needs = Op == DEPEX_NOT ? 1 : 2;
      if (Stack < Needs) {
        return Fail(DEPEX_FAULT::STACK_UNDERFLOW, At);
      }
      Stack -= Needs - 1;
      Program.push_back(Op);
    } else if (Op == DEPEX_END) {
      if (At + 1 != Bytes.size()) {
        return Fail(DEPEX_FAULT::BYTES_AFTER_END, At);
      }
      if (Stack != 1) {
        return Fail(DEPEX_FAULT::NOT_ONE_VALUE, At);
      }
      Ended = true;
    }
    At += Guided ? 17 : 1;
  }
  if (!Ended) {
    return Fail(DEPEX_FAULT::NO_END, Bytes.size());
  }
  std::vector<bool> Values;
  for (int Step : Program) {
    if (Step < 0) {
      Values.push_back(Installed(Pushed[-Step - 1]));
    } else if (Step == DEPEX_TRUE || Step == DEPEX_FALSE) {
      Values.push_back(Step == DEPEX_TRUE);
    } else if (Step == DEPEX_NOT) {
      Values.back() = !Values.back();
    } else {
      const bool B = Values.back();
      Values.pop_back();
      Values.back() = Step == DEPEX_AND ? (Values.back() && B) : (Values.back() || B);
    }
  }
  V.Value = Values.back();
  return V;
}

}  // namespace test_common
