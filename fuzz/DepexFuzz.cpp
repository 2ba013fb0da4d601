// The platform core's dependency-expression evaluator on hostile bytes, held
// against the plain reference model (tests/common/DepexModel.h): the same
// fault at the same offset, the same form and the same value, a PPI counted
// as installed when its GUID's first byte is odd, and no PPI asked about for
// an expression that is refused.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "common/DepexModel.h"
#include "platform-core/DependencyExpression.h"

namespace {

bool Odd(const EFI_GUID &Guid) { return (Guid.Data1 & 1u) != 0; }

struct Asked {
  uint32_t Calls = 0;
};

bool Installed(const EFI_GUID *Guid, VOID *Context) {
  static_cast<Asked *>(Context)->Calls++;
  return Odd(*Guid);
}

void Require(bool Holds, const char *What) {
  if (!Holds) {
    std::fprintf(stderr, "the evaluator and the model differ: %s\n", What);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  // Most random bytes are no opcode: fold them onto the opcodes, so that
  // inputs reach deep stacks and every rule.
  std::vector<uint8_t> Bytes(Data, Data + Size);
  if (!Bytes.empty() && (Bytes[0] & 0x80u) != 0) {
    for (uint8_t &B : Bytes) {
      B = static_cast<uint8_t>(B % (DEPEX_SOR + 2));
    }
  }
  Asked Q;
  bool Value = false;
  DEPEX_FORM Form;
  DEPEX_REPORT Report;
  const DEPEX_FAULT Fault =
      DepexEvaluate(Bytes.data(), static_cast<UINT32>(Bytes.size()), Installed, &Q, &Value, &Form, &Report);
  const test_common::DepexVerdict Model = test_common::ModelDepex(Bytes, Odd);
  Require(Fault == Model.Fault, "fault");
  Require(Report.Fault == Fault, "reported fault");
  Require(Value == Model.Value, "value");
  if (Fault != DEPEX_FAULT::NONE) {
    Require(Report.At == Model.At, "offset of the fault");
    Require(Q.Calls == 0, "a refused expression asked about a PPI");
    return 0;
  }
  Require(Form.Kind == Model.Kind, "kind");
  Require(Form.ScheduleOnRequest == Model.ScheduleOnRequest, "SOR");
  if (Form.Kind != DEPEX_KIND::EXPRESSION) {
    Require(std::memcmp(&Form.Target, &Model.Target, sizeof(EFI_GUID)) == 0, "target");
  }
  return 0;
}
