// The platform core's dependency-expression evaluator against a table of
// expressions, each with the PPIs installed and what it must give: every
// opcode's rule, their combinations, and every way an expression is refused,
// at the offset named. The reference model (tests/common/DepexModel.h), which
// the fuzzer holds against the evaluator on random bytes, must agree on each
// row too.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "common/DepexModel.h"
#include "platform-core/DependencyExpression.h"

namespace {

// Builds a table of dependency expressions as raw opcode bytes and runs each row through one
// parameterized test. The test evaluates the bytes with a callback that answers from the row's set
// of installed GUIDs and counts how often it is asked. It compares fault, value, form and offset
// with the row, then puts the same bytes to the check that takes no callback and to the reference
// model. The three GUIDs differ only in Data1, which is why Data1 alone identifies a PPI
// throughout; a further GUID needs a Data1 of its own.
const EFI_GUID kA = {0xA0A0A0A0, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};
const EFI_GUID kB = {0xB0B0B0B0, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};
const EFI_GUID kC = {0xC0C0C0C0, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};

// An expression built opcode by opcode; G(...) appends a GUID operand.
struct Expr {
  std::vector<uint8_t> Bytes;
  // Returns the builder itself so calls chain. A chain on a temporary must end in a copy of Bytes,
  // as the table's rows do; a reference kept to it would dangle once the statement ends.
  Expr &Op(uint8_t Opcode) {
    Bytes.push_back(Opcode);
    return *this;
  }
  // Appends the GUID's 16 bytes as they lie in memory, with no opcode, so an opcode with its
  // operand takes 17 bytes and whatever follows a leading one sits at offset 17.
  Expr &G(const EFI_GUID &Guid) {
    const auto *Raw = reinterpret_cast<const uint8_t *>(&Guid);
    Bytes.insert(Bytes.end(), Raw, Raw + sizeof(Guid));
    return *this;
  }
  Expr &Push(const EFI_GUID &Guid) { return Op(DEPEX_PUSH).G(Guid); }
};

// Rows fill this by position, so the order of the fields matters. The two defaulted fields come
// last so that plain expressions and faults can leave them out.
struct Case {
  const char *Name;
  std::vector<uint8_t> Bytes;
  std::set<uint32_t> Installed;  // Data1 of the GUIDs installed
  DEPEX_FAULT Fault;
  // Compared only when Fault is not NONE; rows that hold or fail without a fault carry 0 as
  // filler.
  uint32_t At;  // for a fault
  // Rows with a fault and the BEFORE and AFTER forms expect false here, even when the form's
  // target is installed.
  bool Value;
  DEPEX_KIND Kind = DEPEX_KIND::EXPRESSION;
  bool ScheduleOnRequest = false;
};

std::vector<Case> Cases() {
  const auto N = DEPEX_FAULT::NONE;
  std::vector<uint8_t> Deep;  // DEPEX_MAXIMUM_DEPTH TRUEs, then as many ANDs less one
  for (uint32_t I = 0; I < DEPEX_MAXIMUM_DEPTH; I++) Deep.push_back(DEPEX_TRUE);
  // Copied before the ANDs are added, so it holds nothing but TRUEs. The one pushed next sits at
  // offset DEPEX_MAXIMUM_DEPTH, which is the offset its row expects for the overflow.
  std::vector<uint8_t> TooDeep = Deep;
  TooDeep.push_back(DEPEX_TRUE);
  // Each AND takes two values and leaves one, so n TRUEs need n - 1 ANDs to leave the single value
  // END requires.
  for (uint32_t I = 1; I < DEPEX_MAXIMUM_DEPTH; I++) Deep.push_back(DEPEX_AND);
  Deep.push_back(DEPEX_END);
  // Values deep in the stack survive: FALSE under 63 TRUEs, ORed down, is TRUE;
  // ANDed down, FALSE.
  std::vector<uint8_t> DeepFalseAnd = {DEPEX_FALSE}, DeepFalseOr = {DEPEX_FALSE};
  for (uint32_t I = 1; I < DEPEX_MAXIMUM_DEPTH; I++) {
    DeepFalseAnd.push_back(DEPEX_TRUE);
    DeepFalseOr.push_back(DEPEX_TRUE);
  }
  // The operators work from the top down, so only the last one reaches the FALSE at the bottom. A
  // lost or overwritten bottom value would turn the ANDed result to TRUE.
  for (uint32_t I = 1; I < DEPEX_MAXIMUM_DEPTH; I++) {
    DeepFalseAnd.push_back(DEPEX_AND);
    DeepFalseOr.push_back(DEPEX_OR);
  }
  DeepFalseAnd.push_back(DEPEX_END);
  DeepFalseOr.push_back(DEPEX_END);
  std::vector<uint8_t> CutGuid = Expr().Op(DEPEX_PUSH).G(kA).Bytes;
  // Keeps the opcode and 9 of the 16 GUID bytes.
  CutGuid.resize(10);
  std::vector<uint8_t> CutBefore = Expr().Op(DEPEX_BEFORE).G(kA).Bytes;
  // Keeps the opcode and 15 GUID bytes, the longest operand that is still cut.
  CutBefore.resize(16);

  // In the fault rows the offset is that of the opcode at fault: a cut GUID is reported at its
  // PUSH or BEFORE, and bytes after END at the END, not at the first extra byte. A missing END is
  // reported at the length of the expression, so BEFORE with its GUID and nothing more gives 1 +
  // 16 = 17.
  return {
      {"TrueHolds", {DEPEX_TRUE, DEPEX_END}, {}, N, 0, true},
      {"FalseDoesNot", {DEPEX_FALSE, DEPEX_END}, {}, N, 0, false},
      {"PushOfAnInstalledPpi", Expr().Push(kA).Op(DEPEX_END).Bytes, {kA.Data1}, N, 0, true},
      {"PushOfAMissingPpi", Expr().Push(kA).Op(DEPEX_END).Bytes, {kB.Data1}, N, 0, false},
      {"AndNeedsBoth", Expr().Push(kA).Push(kB).Op(DEPEX_AND).Op(DEPEX_END).Bytes, {kA.Data1}, N, 0, false},
      {"AndOfBoth", Expr().Push(kA).Push(kB).Op(DEPEX_AND).Op(DEPEX_END).Bytes, {kA.Data1, kB.Data1}, N, 0, true},
      {"OrOfOne", Expr().Push(kA).Push(kB).Op(DEPEX_OR).Op(DEPEX_END).Bytes, {kB.Data1}, N, 0, true},
      {"OrOfNone", Expr().Push(kA).Push(kB).Op(DEPEX_OR).Op(DEPEX_END).Bytes, {}, N, 0, false},
      {"NotOfMissing", Expr().Push(kA).Op(DEPEX_NOT).Op(DEPEX_END).Bytes, {}, N, 0, true},
      {"NotOfInstalled", Expr().Push(kA).Op(DEPEX_NOT).Op(DEPEX_END).Bytes, {kA.Data1}, N, 0, false},
      // (A OR B) AND NOT C, postfix: A B OR C NOT AND.
      {"NestedHolds",
       Expr().Push(kA).Push(kB).Op(DEPEX_OR).Push(kC).Op(DEPEX_NOT).Op(DEPEX_AND).Op(DEPEX_END).Bytes,
       {kB.Data1},
       N,
       0,
       true},
      {"NestedFailsOnC",
       Expr().Push(kA).Push(kB).Op(DEPEX_OR).Push(kC).Op(DEPEX_NOT).Op(DEPEX_AND).Op(DEPEX_END).Bytes,
       {kB.Data1, kC.Data1},
       N,
       0,
       false},
      {"AndTakesTheTwoTopValues",
       {DEPEX_FALSE, DEPEX_TRUE, DEPEX_TRUE, DEPEX_AND, DEPEX_OR, DEPEX_END},
       {},
       N,
       0,
       true},
      {"FullDepth", Deep, {}, N, 0, true},
      {"DeepFalseAnded", DeepFalseAnd, {}, N, 0, false},
      {"DeepFalseOred", DeepFalseOr, {}, N, 0, true},
      {"SorThenExpression", {DEPEX_SOR, DEPEX_TRUE, DEPEX_END}, {}, N, 0, true, DEPEX_KIND::EXPRESSION, true},
      {"SorKeepsTheValue",
       Expr().Op(DEPEX_SOR).Push(kA).Op(DEPEX_END).Bytes,
       {},
       N,
       0,
       false,
       DEPEX_KIND::EXPRESSION,
       true},
      {"Before", Expr().Op(DEPEX_BEFORE).G(kB).Op(DEPEX_END).Bytes, {kB.Data1}, N, 0, false, DEPEX_KIND::BEFORE},
      {"After", Expr().Op(DEPEX_AFTER).G(kB).Op(DEPEX_END).Bytes, {}, N, 0, false, DEPEX_KIND::AFTER},

      {"Empty", {}, {}, DEPEX_FAULT::EMPTY, 0, false},
      {"UnknownOpcode", {DEPEX_TRUE, 0x0A, DEPEX_END}, {}, DEPEX_FAULT::UNKNOWN_OPCODE, 1, false},
      {"HighOpcode", {0xFF}, {}, DEPEX_FAULT::UNKNOWN_OPCODE, 0, false},
      {"PushGuidCut", CutGuid, {}, DEPEX_FAULT::GUID_CUT, 0, false},
      {"BeforeGuidCut", CutBefore, {}, DEPEX_FAULT::GUID_CUT, 0, false},
      {"BeforeWithoutEnd", Expr().Op(DEPEX_BEFORE).G(kA).Bytes, {}, DEPEX_FAULT::NO_END, 17, false},
      {"NoEnd", {DEPEX_TRUE}, {}, DEPEX_FAULT::NO_END, 1, false},
      {"BytesAfterEnd", {DEPEX_TRUE, DEPEX_END, DEPEX_END}, {}, DEPEX_FAULT::BYTES_AFTER_END, 1, false},
      {"BytesAfterBeforeEnd",
       Expr().Op(DEPEX_BEFORE).G(kA).Op(DEPEX_END).Op(DEPEX_TRUE).Bytes,
       {},
       DEPEX_FAULT::BYTES_AFTER_END,
       17,
       false},
      {"StackOverflow", TooDeep, {}, DEPEX_FAULT::STACK_OVERFLOW, DEPEX_MAXIMUM_DEPTH, false},
      {"AndOfOne", {DEPEX_TRUE, DEPEX_AND, DEPEX_END}, {}, DEPEX_FAULT::STACK_UNDERFLOW, 1, false},
      {"OrOfNothing", {DEPEX_OR, DEPEX_END}, {}, DEPEX_FAULT::STACK_UNDERFLOW, 0, false},
      {"NotOfNothing", {DEPEX_NOT, DEPEX_END}, {}, DEPEX_FAULT::STACK_UNDERFLOW, 0, false},
      {"EndAlone", {DEPEX_END}, {}, DEPEX_FAULT::NOT_ONE_VALUE, 0, false},
      {"TwoValuesAtEnd", {DEPEX_TRUE, DEPEX_TRUE, DEPEX_END}, {}, DEPEX_FAULT::NOT_ONE_VALUE, 2, false},
      {"SorAlone", {DEPEX_SOR, DEPEX_END}, {}, DEPEX_FAULT::NOT_ONE_VALUE, 1, false},
      {"BeforeNotFirst",
       Expr().Op(DEPEX_TRUE).Op(DEPEX_BEFORE).G(kA).Op(DEPEX_END).Bytes,
       {},
       DEPEX_FAULT::MISPLACED_BEFORE_AFTER,
       1,
       false},
      {"AfterWithAnExpression",
       Expr().Op(DEPEX_AFTER).G(kA).Op(DEPEX_TRUE).Op(DEPEX_END).Bytes,
       {},
       DEPEX_FAULT::MISPLACED_BEFORE_AFTER,
       0,
       false},
      {"SorNotFirst", {DEPEX_TRUE, DEPEX_SOR, DEPEX_END}, {}, DEPEX_FAULT::MISPLACED_SOR, 1, false},
      {"SorBeforeBefore",
       Expr().Op(DEPEX_SOR).Op(DEPEX_BEFORE).G(kA).Op(DEPEX_END).Bytes,
       {},
       DEPEX_FAULT::MISPLACED_BEFORE_AFTER,
       1,
       false},
  };
}

struct Query {
  const std::set<uint32_t> *Installed;
  uint32_t Calls = 0;
};

// Handed to the evaluator as its callback; Context must point to a Query that outlives the
// evaluation. The count lets the test tell an answer of false from a question never asked.
bool Installed(const EFI_GUID *Guid, VOID *Context) {
  auto *Q = static_cast<Query *>(Context);
  Q->Calls++;
  return Q->Installed->count(Guid->Data1) != 0;
}

class DependencyExpressionTable : public ::testing::TestWithParam<Case> {};

TEST_P(DependencyExpressionTable, EvaluatesAsTheRulesSay) {
  const Case &C = GetParam();
  Query Q{&C.Installed};
  // Starts as the opposite of what is expected, so an evaluator that leaves it unwritten fails the
  // row, faults included.
  bool Value = !C.Value;
  DEPEX_FORM Form;
  DEPEX_REPORT Report;
  const DEPEX_FAULT Fault =
      DepexEvaluate(C.Bytes.data(), static_cast<UINT32>(C.Bytes.size()), Installed, &Q, &Value, &Form, &Report);
  EXPECT_EQ(Fault, C.Fault);
  EXPECT_EQ(Report.Fault, C.Fault);
  EXPECT_EQ(Value, C.Value);
  if (C.Fault != DEPEX_FAULT::NONE) {
    EXPECT_EQ(Report.At, C.At);
    EXPECT_EQ(Q.Calls, 0u) << "a malformed expression asked about a PPI";
  } else {
    EXPECT_EQ(Form.Kind, C.Kind);
    EXPECT_EQ(Form.ScheduleOnRequest, C.ScheduleOnRequest);
    if (C.Kind != DEPEX_KIND::EXPRESSION) {
      // The row has no field for the target, so BEFORE and AFTER rows without a fault must name
      // kB.
      EXPECT_EQ(Form.Target.Data1, kB.Data1);
      EXPECT_EQ(Q.Calls, 0u) << "an order form asked about a PPI";
    }
  }

  // The check alone gives the same verdict on the shape and asks nothing.
  DEPEX_FORM Checked;
  EXPECT_EQ(DepexCheck(C.Bytes.data(), static_cast<UINT32>(C.Bytes.size()), &Checked, nullptr), C.Fault);

  // The model gets its own lambda over the same set, which leaves Q.Calls to the evaluator alone.
  const test_common::DepexVerdict Model =
      test_common::ModelDepex(C.Bytes, [&](const EFI_GUID &G) { return C.Installed.count(G.Data1) != 0; });
  EXPECT_EQ(Model.Fault, C.Fault);
  EXPECT_EQ(Model.Value, C.Value);
  if (C.Fault != DEPEX_FAULT::NONE) {
    EXPECT_EQ(Model.At, C.At);
  }
}

// The row's Name becomes part of the test's name, so GoogleTest needs it unique and made only of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Expressions, DependencyExpressionTable, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case> &Info) { return std::string(Info.param.Name); });

}  // namespace
