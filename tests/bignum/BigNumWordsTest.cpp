// Word-vector primitives: significant length, comparison, addition,
// subtraction, the row step, multiply-accumulate and squaring, on the edge
// cases that matter and against OpenSSL on random operands of 1 to 130 words.
#include <cstring>

#include "common/BigNumTestSupport.h"

namespace bignum_test {
namespace {

// Each test runs against every module that BothModules() supplies, calling the routine under test
// through MODULE_ROUTINE. Numbers are vectors of 32-bit words, least significant first, and the
// length passed beside a pointer bounds what the routine may use. Table tests pin exact results at
// the edges. The random tests then carry the same operands through ToBn, let OpenSSL compute the
// answer, and take it back with FromBn cut to the destination's length. Several destinations end
// in a marker word, 0x5EED, which must survive the call.
class BigNumWords : public ModuleTest {};
INSTANTIATE_TEST_SUITE_P(Builds, BigNumWords, BothModules(), ModuleTestName);

// The result is the index of the highest nonzero word plus one, so a low zero word still counts:
// {0, 7, 0, 0} gives 2. An empty vector and one of only zeros both give 0.
TEST_P(BigNumWords, SignificantLengthIgnoresZeroWordsOnTop) {
  struct Case {
    Words A;
    uint32_t Expected;
  } Cases[] = {{{0, 0, 0}, 0}, {{5, 0}, 1}, {{}, 0}, {{0, 7, 0, 0}, 2}, {{1, 2, 3}, 3}};
  for (const auto &C : Cases) {
    EXPECT_EQ(MODULE_ROUTINE(BigNumSignificantWords)(Data(C.A), Size(C.A)), C.Expected) << Hex(C.A);
  }
}

// The shorter operand compares as if extended with zero words, so {7} equals {7, 0, 0}. Higher
// words decide first: {0, 1} is 2^32 and beats {0xFFFFFFFF} although its low word is smaller.
TEST_P(BigNumWords, CompareMixesLengths) {
  struct Case {
    Words A, B;
    int32_t Expected;
  } Cases[] = {
      {{7}, {7, 0, 0}, 0},
      {{0, 1}, {0xFFFFFFFF}, 1},
      {{0xFFFFFFFF}, {0, 1}, -1},
      {{}, {}, 0},
      {{}, {0}, 0},
      {{}, {1}, -1},
      {{2, 5}, {3, 5}, -1},
      {{3, 5, 0}, {2, 5}, 1},
      {{0x80000000}, {0x7FFFFFFF}, 1},  // words compare unsigned
  };
  for (const auto &C : Cases) {
    EXPECT_EQ(MODULE_ROUTINE(BigNumCompare)(Data(C.A), Size(C.A), Data(C.B), Size(C.B)), C.Expected)
        << Hex(C.A) << " " << Hex(C.B);
  }
}

// A nonzero word above the lowest makes A greater than any W: {5, 1} is 2^32 + 5, above
// 0xFFFFFFFF. {0, 0, 1} against 0 shows that the search must reach the top word.
TEST_P(BigNumWords, CompareWordLooksAtEveryWord) {
  struct Case {
    Words A;
    uint32_t W;
    int32_t Expected;
  } Cases[] = {{{5, 0, 0}, 5, 0}, {{5, 1}, 0xFFFFFFFF, 1}, {{4}, 5, -1}, {{0}, 0, 0}, {{6}, 5, 1}, {{0, 0, 1}, 0, 1}};
  for (const auto &C : Cases) {
    EXPECT_EQ(MODULE_ROUTINE(BigNumCompareWord)(Data(C.A), Size(C.A), C.W), C.Expected) << Hex(C.A);
  }
}

// Expected is A after the call, at A's own length. Flag is the returned value: a sum that did not
// fit, or a borrow.
struct AddSubCase {
  Words A, B, Expected;
  uint32_t Flag;
};

// The sum replaces A and keeps A's length. The flag is 1 either for a carry out of A's top word or
// for a nonzero word of B above A; zero words of B up there do not set it.
TEST_P(BigNumWords, AddReportsWhatDoesNotFit) {
  const AddSubCase Cases[] = {
      {{0xFFFFFFFF, 0xFFFFFFFF}, {1}, {0, 0}, 1},
      {{0xFFFFFFFF, 0xFFFFFFFF, 0}, {1}, {0, 0, 1}, 0},
      {{5, 6}, {0, 0, 1}, {5, 6}, 1},        // B's word above A's length is not added
      {{0xFFFFFFFF}, {1, 0, 0, 0}, {0}, 1},  // only the word's own carry
      {{0xFFFFFFF0}, {1, 0, 0, 0}, {0xFFFFFFF1}, 0},
      {{1, 2}, {}, {1, 2}, 0},
      {{1, 2}, {0, 0}, {1, 2}, 0},
      {{0xFFFFFFFF, 0xFFFFFFFF, 7, 9}, {1}, {0, 0, 8, 9}, 0},
      // Carries through runs of all-ones words longer than four.
      {Words(9, 0xFFFFFFFF), {1}, Words(9, 0), 1},
      {{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 3, 0xFFFFFFFF, 0xFFFFFFFF},
       {2},
       {1, 0, 0, 0, 0, 0, 4, 0xFFFFFFFF, 0xFFFFFFFF},
       0},
  };
  for (const auto &C : Cases) {
    // The routine overwrites its first operand, so it works on a copy and C.A stays intact for the
    // failure messages.
    Words A = C.A;
    EXPECT_EQ(MODULE_ROUTINE(BigNumAdd)(Data(A), Size(A), Data(C.B), Size(C.B)), C.Flag)
        << Hex(C.A) << " + " << Hex(C.B);
    EXPECT_EQ(A, C.Expected) << Hex(C.A) << " + " << Hex(C.B) << " gave " << Hex(A);
  }
}

// The difference is taken modulo 2^(32 * Size(A)): {1} - {2} leaves 0xFFFFFFFF and returns 1. In
// {5, 6} - {0, 0, 1} the word above A leaves A's words as they were, yet B is larger, so a borrow
// is reported.
TEST_P(BigNumWords, SubReportsABorrow) {
  const AddSubCase Cases[] = {
      {{0, 1}, {1}, {0xFFFFFFFF, 0}, 0},
      {{1}, {2}, {0xFFFFFFFF}, 1},
      {{0, 0, 5}, {1}, {0xFFFFFFFF, 0xFFFFFFFF, 4}, 0},
      {{5, 6}, {0, 0, 1}, {5, 6}, 1},
      {{7}, {}, {7}, 0},
      {{3, 3}, {3, 3}, {0, 0}, 0},
      // Borrows through runs of zero words longer than four.
      {Words(9, 0), {1}, Words(9, 0xFFFFFFFF), 1},
      {{1, 0, 0, 0, 0, 0, 0, 0, 5, 0},
       {2},
       {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 4, 0},
       0},
  };
  for (const auto &C : Cases) {
    Words A = C.A;
    EXPECT_EQ(MODULE_ROUTINE(BigNumSub)(Data(A), Size(A), Data(C.B), Size(C.B)), C.Flag)
        << Hex(C.A) << " - " << Hex(C.B);
    EXPECT_EQ(A, C.Expected) << Hex(C.A) << " - " << Hex(C.B) << " gave " << Hex(A);
  }
}

TEST_P(BigNumWords, AddAndSubMatchOpenSsl) {
  Operands Random(1);
  for (uint32_t N = 1; N <= 130; N++) {
    for (int Trial = 0; Trial < 4; Trial++) {
      const uint32_t BLength = 1 + Random.Below(N + 2);  // sometimes longer than A
      const Words A = Random.Exact(N);
      const Words B = Random.Exact(BLength);
      Bn Sum(BN_new()), Difference(BN_new());
      BN_add(Sum.get(), ToBn(A).get(), ToBn(B).get());
      BN_sub(Difference.get(), ToBn(A).get(), ToBn(B).get());
      // With N = 1, 0xFFFFFFFF + 1 is 2^32, which has 33 bits and does not fit in 32, so the call
      // must return 1.
      const bool Fits = BN_num_bits(Sum.get()) <= static_cast<int>(32 * N);
      Words Got = A;
      EXPECT_EQ(MODULE_ROUTINE(BigNumAdd)(Got.data(), N, B.data(), BLength), Fits ? 0u : 1u)
          << Hex(A) << " + " << Hex(B);
      EXPECT_EQ(Got, FromBn(Sum.get(), N)) << Hex(A) << " + " << Hex(B);
      // A - B modulo 2^(32N): OpenSSL's difference is signed, so add 2^(32N)
      // times enough to make it positive.
      const bool Below = BN_is_negative(Difference.get());
      Bn Wrapped(BN_new());
      // This power is a multiple of 2^(32N), so it leaves the low N words unchanged, and it
      // exceeds B, so the total is positive. For N = BLength = 1 and 1 - 2 it gives 2^96 - 1,
      // whose low word is the expected 0xFFFFFFFF.
      BN_set_bit(Wrapped.get(), static_cast<int>(32 * (N + BLength + 1)));
      BN_add(Wrapped.get(), Wrapped.get(), Difference.get());
      // Got holds the sum by now and must start from A again.
      Got = A;
      EXPECT_EQ(MODULE_ROUTINE(BigNumSub)(Got.data(), N, B.data(), BLength), Below ? 1u : 0u)
          << Hex(A) << " - " << Hex(B);
      EXPECT_EQ(Got, FromBn(Wrapped.get(), N)) << Hex(A) << " - " << Hex(B);
    }
  }
}

TEST_P(BigNumWords, CompareMatchesOpenSsl) {
  Operands Random(2);
  for (int Trial = 0; Trial < 500; Trial++) {
    const uint32_t N = 1 + Random.Below(8);
    Words A = Random.Exact(N);
    Words B = A;
    // Every third trial keeps B equal to A, a case that independent random operands would hardly
    // ever produce.
    if (Trial % 3 != 0) {
      B[Random.Below(N)] ^= 1u << Random.Below(32);  // differ in one bit somewhere
    }
    // Zero words on top change B's length but not its value, so the expected order stays the same.
    B.resize(N + Random.Below(3), 0);
    const int Expected = BN_cmp(ToBn(A).get(), ToBn(B).get());
    EXPECT_EQ(MODULE_ROUTINE(BigNumCompare)(A.data(), Size(A), B.data(), Size(B)), Expected) << Hex(A) << " " << Hex(B);
    EXPECT_EQ(MODULE_ROUTINE(BigNumCompare)(B.data(), Size(B), A.data(), Size(A)), -Expected)
        << Hex(B) << " " << Hex(A);
  }
}

TEST_P(BigNumWords, RowTakesItsFirstWordApartAndKeepsItsCarryRoom) {
  // Row[0] is never read: First stands in for it.
  const Words Row = {0x12345678, 2, 3};
  Words D = {1, 1, 1, 0, 0x5EED};
  // Word by word: 10 * 7 + 1 = 71, 2 * 7 + 1 = 15, 3 * 7 + 1 = 22. No carry arises, so the one
  // word of carry room stays 0.
  MODULE_ROUTINE(BigNumMulAddRow)(10, Row.data(), 3, 7, D.data(), 1);
  EXPECT_EQ(D, (Words{71, 15, 22, 0, 0x5EED}));
  // A carry that would go past D[Count + CarryRoom - 1] is dropped there.
  Words Full = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0x5EED};
  // 1 * 1 + 0xFFFFFFFF carries into D[1], the only word of carry room, which wraps to 0. The carry
  // out of it is lost, and D[2] keeps its ones.
  MODULE_ROUTINE(BigNumMulAddRow)(1, Data(Row), 1, 1, Full.data(), 1);
  EXPECT_EQ(Full, (Words{0, 0, 0xFFFFFFFF, 0x5EED}));
  Words NoRoom = {0xFFFFFFFF, 0x5EED};
  // The product plus the old word is 0xFFFFFFFF * 2^32: the low word becomes 0 and, without carry
  // room, the high word is discarded.
  MODULE_ROUTINE(BigNumMulAddRow)(0xFFFFFFFF, Data(Row), 1, 0xFFFFFFFF, NoRoom.data(), 0);
  EXPECT_EQ(NoRoom, (Words{0, 0x5EED}));
}

TEST_P(BigNumWords, RowMatchesOpenSsl) {
  // Every row length, both chains of the split rows, and carries that ripple
  // through all-ones words up to the end of the carry room. Trials 6 and 7 zero
  // the row from the upper chain's first word (2 * (Count / 4)) over all-ones
  // destination words, so the lower chain's carry ripples through the whole
  // upper half into the row's carry (6) or stops inside it (7).
  Operands Random(3);
  for (uint32_t Count = 1; Count <= 130; Count++) {
    for (int Trial = 0; Trial < 8; Trial++) {
      const uint32_t Room = Trial == 0 ? 0 : Random.Below(4);
      Words Row = Random.Exact(Count);
      if (Trial >= 6) {
        // For Count = 10 this zeroes words 4 to 9. Below Count = 4 it starts at 0, but First still
        // supplies the lowest word.
        for (uint32_t I = 2 * (Count / 4); I < Count; I++) {
          Row[I] = 0;
        }
      }
      const uint32_t First = Random.Word();
      const uint32_t Multiplier = Trial == 1 ? 0xFFFFFFFF : Random.Word();
      Words D(Count + Room);
      for (auto &W : D) {
        W = Trial >= 4 ? 0xFFFFFFFF : Random.Word();
      }
      // Over zero row words, the carry leaving a word is at most 1, and a top word of at most
      // 0x7FFFFFFF absorbs it. With Count = 2 the top word would take the low product's whole high
      // half and could still overflow.
      if (Trial == 7 && Count > 2) {
        D[Count - 1] = Random.Word() & 0x7FFFFFFF;
      }
      Words RowValue = Row;
      RowValue[0] = First;
      Bn Expected(BN_new());
      BN_copy(Expected.get(), ToBn(RowValue).get());
      BN_mul_word(Expected.get(), Multiplier);
      BN_add(Expected.get(), Expected.get(), ToBn(D).get());
      Words Got = D;
      Got.push_back(0x5EED);  // beyond the carry room: never written
      // The complement differs from First in every bit, so using it would spoil the result for any
      // nonzero Multiplier.
      Row[0] = ~First;        // never read
      MODULE_ROUTINE(BigNumMulAddRow)(First, Row.data(), Count, Multiplier, Got.data(), Room);
      const Words Want = FromBn(Expected.get(), Count + Room);
      EXPECT_TRUE(std::equal(Want.begin(), Want.end(), Got.begin()))
          << "Count " << Count << " room " << Room << ": " << Hex(Got);
      EXPECT_EQ(Got.back(), 0x5EEDu);
    }
  }
}

TEST_P(BigNumWords, MulAddWordDropsTheCarryBeyondR) {
  Words R = {0xFFFFFFFF, 0xFFFFFFFF, 0};
  // (2^32 - 1)^2 + 2^64 - 1 = 2^65 - 2^33, which is {0, 0xFFFFFFFE, 1}. The second call gives R
  // only two words, so the top 1 is lost and the marker behind them must remain.
  MODULE_ROUTINE(BigNumMulAddWord)(Words{0xFFFFFFFF}.data(), 1, 0xFFFFFFFF, R.data(), 3);
  EXPECT_EQ(R, (Words{0, 0xFFFFFFFE, 1}));
  Words Short = {0xFFFFFFFF, 0xFFFFFFFF, 0x5EED};
  MODULE_ROUTINE(BigNumMulAddWord)(Words{0xFFFFFFFF}.data(), 1, 0xFFFFFFFF, Short.data(), 2);
  EXPECT_EQ(Short, (Words{0, 0xFFFFFFFE, 0x5EED}));
}

TEST_P(BigNumWords, MulAddWithAZeroOperandLeavesR) {
  const Words Junk = {0xA5A5A5A5, 0x5A5A5A5A, 3, 4};
  const Words Zero = {0, 0};
  const Words Some = {9, 8};
  // A zero A, a zero B and an empty A must each add nothing.
  for (auto [A, B] : {std::pair{Zero, Some}, std::pair{Some, Zero}, std::pair{Words{}, Some}}) {
    Words R = Junk;
    MODULE_ROUTINE(BigNumMulAdd)(Data(A), Size(A), Data(B), Size(B), R.data(), Size(R));
    EXPECT_EQ(R, Junk);
  }
}

TEST_P(BigNumWords, MulAddMatchesOpenSsl) {
  Operands Random(4);
  for (uint32_t N = 1; N <= 130; N++) {
    for (int Trial = 0; Trial < 3; Trial++) {
      const uint32_t M = 1 + Random.Below(130);
      Words A = Random.Exact(N);
      Words B = Random.Exact(M);
      B.resize(M + Random.Below(2), 0);  // leading zero words are ignored
      const uint32_t RWords = N + M;
      const Words R = Random.Exact(RWords);
      Bn Expected(BN_new());
      BnCtx Ctx(BN_CTX_new());
      BN_mul(Expected.get(), ToBn(A).get(), ToBn(B).get(), Ctx.get());
      BN_add(Expected.get(), Expected.get(), ToBn(R).get());
      Words Got = R;
      // Size(B) can be M + 1 while R has just N + M words, so the zero word on top must not lead
      // to a write past R. A carry out of R's top word is dropped, as in the expected value.
      MODULE_ROUTINE(BigNumMulAdd)(A.data(), N, B.data(), Size(B), Got.data(), RWords);
      EXPECT_EQ(Got, FromBn(Expected.get(), RWords)) << N << " x " << M << " words";
    }
  }
}

// Unlike multiply-accumulate, squaring replaces R, hence the filler put there beforehand. R may be
// shorter than twice A's stated length if the significant words fit: {3, 0, 0} squares into five
// words.
TEST_P(BigNumWords, SquareClearsAllOfR) {
  struct Case {
    Words A;
    uint32_t RWords;
    Words Expected;
  } Cases[] = {
      {{0xFFFFFFFF}, 2, {1, 0xFFFFFFFE}},
      {{3}, 2, {9, 0}},
      {{0, 1}, 4, {0, 0, 1, 0}},
      {{3, 0, 0}, 5, {9, 0, 0, 0, 0}},
      {{0}, 3, {0, 0, 0}},
      {{0xFFFFFFFF, 0xFFFFFFFF}, 4, {1, 0, 0xFFFFFFFE, 0xFFFFFFFF}},
  };
  for (const auto &C : Cases) {
    Words R(C.RWords, 0xA5A5A5A5);
    MODULE_ROUTINE(BigNumSquare)(C.A.data(), Size(C.A), R.data(), C.RWords);
    EXPECT_EQ(R, C.Expected) << Hex(C.A);
  }
}

TEST_P(BigNumWords, SquareAndKaratsubaMatchOpenSsl) {
  // Lengths 1 to 130: the schoolbook squaring, and Karatsuba's odd and even
  // splits at one and two levels of recursion.
  Operands Random(5);
  BnCtx Ctx(BN_CTX_new());
  for (uint32_t N = 1; N <= 130; N++) {
    for (int Trial = 0; Trial < 3; Trial++) {
      Words A = Trial == 2 ? Words(N, 0xFFFFFFFF) : Random.Exact(N);
      // For N = 2 both indexes name the same word, and for N = 1 that is the only word.
      if (Trial == 1 && N > 2) {
        A[N / 2] = 0;  // halves of different order of size
        A[N - 1] = 1;
      }
      Bn Expected(BN_new());
      BN_sqr(Expected.get(), ToBn(A).get(), Ctx.get());
      const Words Want = FromBn(Expected.get(), 2 * N);
      // BigNumSquare is told about the extra word and must clear it.
      Words R(2 * N + 1, 0xA5A5A5A5);
      MODULE_ROUTINE(BigNumSquare)(A.data(), N, R.data(), Size(R));
      EXPECT_EQ(Words(R.begin(), R.end() - 1), Want) << "schoolbook, " << N << " words";
      EXPECT_EQ(R.back(), 0u);
      // BigNumKaratsubaSquare receives no length for its result: it must write exactly 2N words
      // and leave the marker alone. The filled workspace shows that its 6N words need no clearing
      // first.
      Words K(2 * N + 1, 0x5EED), Workspace(6 * N, 0xA5A5A5A5);
      MODULE_ROUTINE(BigNumKaratsubaSquare)(A.data(), N, K.data(), Workspace.data());
      EXPECT_EQ(Words(K.begin(), K.end() - 1), Want) << "Karatsuba, " << N << " words";
      EXPECT_EQ(K.back(), 0x5EEDu);
    }
  }
}

// Lengths up to 13 at four offsets cover whole words and leftover bytes. Only zero or nonzero is
// checked, not the sign.
TEST_P(BigNumWords, CompareBytesLooksAtEveryByte) {
  uint8_t A[20], B[20];
  for (int I = 0; I < 20; I++) {
    A[I] = B[I] = static_cast<uint8_t>(3 * I + 1);
  }
  for (uint32_t Length = 0; Length <= 13; Length++) {
    for (uint32_t Offset = 0; Offset < 4; Offset++) {  // aligned and not
      EXPECT_EQ(MODULE_ROUTINE(CompareBytes)(A + Offset, B + Offset, Length), 0) << Length << " bytes at " << Offset;
      if (Length != 0) {
        B[Offset + Length - 1] ^= 0x80;  // only the last byte differs
        EXPECT_NE(MODULE_ROUTINE(CompareBytes)(A + Offset, B + Offset, Length), 0) << Length << " bytes at " << Offset;
        // Flipping the bit back makes the buffers equal again for the next offset and length.
        B[Offset + Length - 1] ^= 0x80;
      }
    }
  }
}

}  // namespace
}  // namespace bignum_test
