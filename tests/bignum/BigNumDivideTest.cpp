// Long division: the edge cases of the estimate and the add-back, and
// quotient and remainder against OpenSSL for divisors whose top word is 1
// (normalisation shift 31), has its top bit set (shift 0), or is random.
#include "common/BigNumTestSupport.h"

namespace bignum_test {
namespace {

class BigNumDivision : public ModuleTest {};
INSTANTIATE_TEST_SUITE_P(Builds, BigNumDivision, BothModules(), ModuleTestName);

TEST_P(BigNumDivision, KnownQuotientsAndRemainders) {
  struct Case {
    const char *Name;
    Words A, B;
    uint32_t QWords;
    Words Remainder, Quotient;
  } Cases[] = {
      {"one word", {10}, {3}, 1, {1}, {3}},
      {"dividend below divisor", {2}, {3, 0}, 2, {2}, {0, 0}},
      {"zero divisor", {5, 6}, {0, 0}, 2, {5, 6}, {0, 0}},
      {"2^64 by 3", {0, 0, 1}, {3}, 3, {1, 0, 0}, {0x55555555, 0x55555555, 0}},
      {"2^96 + 12345 by 2^32 + 7", {12345, 0, 0, 1}, {7, 1}, 4, {0x2EE2, 0, 0, 0}, {0x31, 0xFFFFFFF9, 0, 0}},
      {"estimate one too large, added back",
       {0x61FBAA7B, 0x9059129E, 0x7A1EB92D},
       {0xFFFFFFFF, 0x80000000},
       2,
       {0x56391CD4, 0x1C1BA046, 0},
       {0xF43D7259, 0}},
      {"equal operands", {4, 9}, {4, 9}, 1, {0, 0}, {1}},
  };
  for (const auto &C : Cases) {
    Words A = C.A;
    Words Q(C.QWords, 0xA5A5A5A5);
    MODULE_ROUTINE(BigNumDivide)(A.data(), Size(A), C.B.data(), Size(C.B), Q.data(), C.QWords);
    EXPECT_EQ(A, C.Remainder) << C.Name << ": " << Hex(A);
    EXPECT_EQ(Q, C.Quotient) << C.Name << ": " << Hex(Q);
    // Without a quotient the remainder is the same.
    Words Alone = C.A;
    MODULE_ROUTINE(BigNumDivide)(Alone.data(), Size(Alone), C.B.data(), Size(C.B), nullptr, 0);
    EXPECT_EQ(Alone, C.Remainder) << C.Name << " without a quotient";
  }
}

TEST_P(BigNumDivision, DivideWordKeepsTheDividend) {
  const Words A = {0, 0, 1};
  Words Q(3, 0xA5A5A5A5);
  EXPECT_EQ(MODULE_ROUTINE(BigNumDivideWord)(A.data(), 3, 3, Q.data()), 1u);
  EXPECT_EQ(Q, (Words{0x55555555, 0x55555555, 0}));
  EXPECT_EQ(A, (Words{0, 0, 1}));
  EXPECT_EQ(MODULE_ROUTINE(BigNumDivideWord)(A.data(), 3, 0xFFFFFFFF, Q.data()),
            1u);  // 2^64 = (2^32 + 1)(2^32 - 1) + 1
  EXPECT_EQ(Q, (Words{1, 1, 0}));
}

TEST_P(BigNumDivision, EstimateIsTheQuotientWordOrOneMore) {
  // Three top words of a partial remainder below 2^32 times a two-word
  // divisor: the estimate is never low and at most one high.
  Operands Random(6);
  BnCtx Ctx(BN_CTX_new());
  for (int Trial = 0; Trial < 20000; Trial++) {
    uint32_t BTop = Random.Word();
    if (Trial % 3 == 0) {
      BTop = 1u << Random.Below(32);
    }
    if (BTop == 0) {
      BTop = 1;
    }
    const Words Divisor = {Random.Word(), BTop};
    // U = q * B + r with a random q word and r < B, so U < 2^32 * B.
    const Words QWord = {Random.Word()};
    Bn U(BN_new()), R(BN_new());
    BN_mul(U.get(), ToBn(QWord).get(), ToBn(Divisor).get(), Ctx.get());
    BN_rand_range(R.get(), ToBn(Divisor).get());
    BN_add(U.get(), U.get(), R.get());
    const Words Top = FromBn(U.get(), 3);
    const uint32_t Shift = static_cast<uint32_t>(__builtin_clz(BTop));
    const uint32_t D1 = Shift == 0 ? BTop : (BTop << Shift) | (Divisor[0] >> (32 - Shift));
    const uint32_t Estimate =
        MODULE_ROUTINE(BigNumEstimateQuotient)(Top[2], Top[1], Top[0], BTop, Divisor[0], Shift, D1);
    // With only two divisor words the three top words are the whole value.
    EXPECT_TRUE(Estimate == QWord[0] || Estimate - 1 == QWord[0])
        << "U " << Hex(Top) << " B " << Hex(Divisor) << " estimate " << Estimate << " quotient " << QWord[0];
  }
}

TEST_P(BigNumDivision, MatchesOpenSsl) {
  Operands Random(7);
  BnCtx Ctx(BN_CTX_new());
  for (int Trial = 0; Trial < 1500; Trial++) {
    const uint32_t BLength = 1 + Random.Below(Trial < 750 ? 6 : 70);
    const uint32_t ALength = BLength + Random.Below(Trial < 750 ? 6 : 70);
    Words B;
    switch (Trial % 3) {
      case 0:
        B = Random.WithTop(BLength, 1);  // shift 31
        break;
      case 1:
        B = Random.WithTop(BLength, 0x80000000u | Random.Word());  // shift 0
        break;
      default:
        B = Random.Exact(BLength);
    }
    Words A = Random.Exact(ALength);
    if (Trial % 5 == 0) {
      // Top words equal to the divisor's: estimates capped at 0xFFFFFFFF.
      for (uint32_t I = 0; I < BLength; I++) {
        A[ALength - BLength + I] = B[I];
      }
    }
    Bn Quotient(BN_new()), Remainder(BN_new());
    BN_div(Quotient.get(), Remainder.get(), ToBn(A).get(), ToBn(B).get(), Ctx.get());
    const Words Original = A;
    A.resize(ALength + 1, 0);  // a zero word above the significant ones
    const uint32_t QWords = BLength == 1 ? ALength : ALength - BLength + 1;
    Words Q(QWords + 1, 0x5EED);
    MODULE_ROUTINE(BigNumDivide)(A.data(), Size(A), B.data(), BLength, Q.data(), QWords);
    EXPECT_EQ(A, FromBn(Remainder.get(), ALength + 1)) << Hex(Original) << " mod " << Hex(B);
    EXPECT_EQ(Words(Q.begin(), Q.end() - 1), FromBn(Quotient.get(), QWords)) << Hex(Original) << " / " << Hex(B);
    EXPECT_EQ(Q.back(), 0x5EEDu) << "wrote past the quotient words";
  }
}

}  // namespace
}  // namespace bignum_test
