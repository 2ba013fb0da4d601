// Exponentiation and what it is built on: the exponent scan, the extended
// Euclidean inverse, the Montgomery product and the pool-backed squaring,
// against OpenSSL and on the edge cases; the pool blocks one RSA-sized
// exponentiation takes, and what a pool failure at each of them gives. Every
// pool block ends where an unreadable page begins, so that a read or write
// past one faults even where the results would stay right.
#include "common/BigNumTestSupport.h"
#include "tests/common/GuardedPool.h"
#include "tests/common/SparseWords.h"

namespace bignum_test {
namespace {

class BigNumExponentiation : public ModuleTest {
 protected:
  test_common::GuardedPool Pool{Platform};

  // Base^Exponent mod Modulus by OpenSSL, as Count words.
  static Words Expected(const Words &Base, const Words &Exponent, const Words &Modulus, size_t Count) {
    BnCtx Ctx(BN_CTX_new());
    Bn Result(BN_new());
    EXPECT_EQ(BN_mod_exp(Result.get(), ToBn(Base).get(), ToBn(Exponent).get(), ToBn(Modulus).get(), Ctx.get()), 1);
    return FromBn(Result.get(), Count);
  }
  EFI_STATUS ModExp(const Words &Base, const Words &Exponent, const Words &Modulus, Words *Result) {
    return MODULE_ROUTINE(BigNumModExp)(Services(), Data(Base), Size(Base), Data(Exponent), Size(Exponent),
                                        Data(Modulus), Size(Modulus), Data(*Result), Size(*Result));
  }
};
INSTANTIATE_TEST_SUITE_P(Builds, BigNumExponentiation, BothModules(), ModuleTestName);

TEST_P(BigNumExponentiation, SkipZeroBitsCrossesWordsAndStopsAtTheEnd) {
  const Words Exponent = {0x00000005, 0x80000000};  // bits 63, 2 and 0
  struct Case {
    uint32_t From, Count, To;
  } Cases[] = {{63, 0, 63}, {62, 60, 2}, {1, 1, 0}, {0, 0, 0}, {BIGNUM_NO_BITS, 0, BIGNUM_NO_BITS}};
  for (const auto &C : Cases) {
    uint32_t Position = C.From;
    EXPECT_EQ(MODULE_ROUTINE(BigNumSkipZeroBits)(Exponent.data(), &Position), C.Count) << "from " << C.From;
    EXPECT_EQ(Position, C.To) << "from " << C.From;
  }
  // No set bit at or below Position: Position + 1 zeros, and no bits left.
  const Words High = {0, 0x10};
  uint32_t Position = 35;
  EXPECT_EQ(MODULE_ROUTINE(BigNumSkipZeroBits)(High.data(), &Position), 36u);
  EXPECT_EQ(Position, BIGNUM_NO_BITS);
}

TEST_P(BigNumExponentiation, GetWindowReadsAcrossWordsTopBitFirst) {
  const Words Exponent = {0xA0000000, 0x00000003};  // bits 33, 32, 31, 29
  struct Case {
    uint32_t From, Width, Taken, Value, To;
  } Cases[] = {
      {33, 4, 4, 0b1110, 29},  // from the upper word into the lower one
      {31, 4, 4, 0b1010, 27},
      {1, 4, 2, 0, BIGNUM_NO_BITS},  // Position 1 takes 2 bits and leaves none
      {0, 4, 1, 0, BIGNUM_NO_BITS},
      {32, 1, 1, 1, 31},
      {BIGNUM_NO_BITS, 4, 0, 0, BIGNUM_NO_BITS},
  };
  for (const auto &C : Cases) {
    uint32_t Position = C.From;
    uint32_t Value = 0xA5A5A5A5;
    EXPECT_EQ(MODULE_ROUTINE(BigNumGetWindow)(Exponent.data(), &Position, C.Width, &Value), C.Taken)
        << "from " << C.From;
    EXPECT_EQ(Value, C.Value) << "from " << C.From;
    EXPECT_EQ(Position, C.To) << "from " << C.From;
  }
}

TEST_P(BigNumExponentiation, ExtendedGcdKnownValues) {
  struct Case {
    Words A, B;
    uint32_t Gcd, Coefficient;
  } Cases[] = {
      {{240}, {46}, 2, 37},                // 37 * 240 = 8880 = 193 * 46 + 2
      {{3}, {0, 1}, 1, 0xAAAAAAAB},        // the inverse of 3 modulo 2^32
      {{1}, {0, 1}, 1, 1},                 // NegInverse 0xFFFFFFFF for a modulus ending in 1
      {{46}, {240}, 2, 47},                // 47 * 46 = 2162 = 9 * 240 + 2
      {{7, 0, 0}, {0, 1}, 1, 0xB6DB6DB7},  // leading zero words of A
  };
  for (const auto &C : Cases) {
    uint32_t Gcd[2] = {0xA5A5A5A5, 0xA5A5A5A5};
    uint32_t Coefficient[2] = {0xA5A5A5A5, 0xA5A5A5A5};
    ASSERT_EQ(MODULE_ROUTINE(BigNumExtendedGcd)(Services(), C.A.data(), Size(C.A), C.B.data(), Size(C.B), Gcd, 2,
                                                Coefficient, 2),
              EFI_SUCCESS);
    EXPECT_EQ(Gcd[0], C.Gcd) << Hex(C.A) << " " << Hex(C.B);
    EXPECT_EQ(Gcd[1], 0u);
    EXPECT_EQ(Coefficient[0], C.Coefficient) << Hex(C.A) << " " << Hex(C.B);
    EXPECT_EQ(Coefficient[1], 0u);
  }
  // The modulus ending in 3 has NegInverse 0x55555555.
  uint32_t Inverse = 0;
  ASSERT_EQ(
      MODULE_ROUTINE(BigNumExtendedGcd)(Services(), Words{3}.data(), 1, Words{0, 1}.data(), 2, nullptr, 0, &Inverse, 1),
      EFI_SUCCESS);
  EXPECT_EQ(0u - Inverse, 0x55555555u);
}

TEST_P(BigNumExponentiation, ExtendedGcdMatchesOpenSsl) {
  // Multi-word B as well, and A shorter than, as long as and longer than B.
  Operands Random(8);
  BnCtx Ctx(BN_CTX_new());
  for (int Trial = 0; Trial < 300; Trial++) {
    const Words A = Random.Exact(1 + Random.Below(12));
    const Words B = Random.Exact(1 + Random.Below(12));
    const uint32_t L = std::max(Size(A), Size(B));
    Words Gcd(L + 1, 0xA5A5A5A5), Coefficient(L + 1, 0xA5A5A5A5);
    ASSERT_EQ(MODULE_ROUTINE(BigNumExtendedGcd)(Services(), A.data(), Size(A), B.data(), Size(B), Gcd.data(), Size(Gcd),
                                                Coefficient.data(), Size(Coefficient)),
              EFI_SUCCESS);
    Bn G(BN_new()), Check(BN_new());
    BN_gcd(G.get(), ToBn(A).get(), ToBn(B).get(), Ctx.get());
    EXPECT_EQ(Gcd, FromBn(G.get(), L + 1)) << Hex(A) << " " << Hex(B);
    // y * A = gcd (mod B) with 0 <= y < B.
    const Bn Y = ToBn(Coefficient);
    EXPECT_LT(BN_cmp(Y.get(), ToBn(B).get()), 0) << Hex(A) << " " << Hex(B);
    BN_mod_mul(Check.get(), Y.get(), ToBn(A).get(), ToBn(B).get(), Ctx.get());
    Bn GModB(BN_new());
    BN_nnmod(GModB.get(), G.get(), ToBn(B).get(), Ctx.get());
    EXPECT_EQ(BN_cmp(Check.get(), GModB.get()), 0) << Hex(A) << " " << Hex(B) << " y " << Hex(Coefficient);
  }
}

// Moduli and operands at the extremes, where every carry of the reduction
// runs as far as it can: all-ones words, a lone top bit, alternating words;
// operands Modulus - 1, Modulus - 2 and 1. The lengths take the rows laid out
// for the loop (8, 12 and 64 words) and one that does not (13).
TEST_P(BigNumExponentiation, MontgomeryProductAtTheExtremesMatchesOpenSsl) {
  BnCtx Ctx(BN_CTX_new());
  for (const uint32_t K : {8u, 12u, 13u, 64u}) {
    const Words Moduli[] = {
        Words(K, 0xFFFFFFFF),
        [K] {
          Words M(K, 0);
          M[0] = 1;
          M[K - 1] = 0x80000000;
          return M;
        }(),
        [K] {
          Words M(K, 0);
          for (uint32_t I = 0; I < K; I += 2) {
            M[I] = 0xFFFFFFFF;
          }
          M[K - 1] |= 0x80000000;
          return M;
        }(),
    };
    for (const Words &Modulus : Moduli) {
      const Bn M = ToBn(Modulus);
      uint32_t Inverse = 0;
      ASSERT_EQ(MODULE_ROUTINE(BigNumExtendedGcd)(Services(), Modulus.data(), K, Words{0, 1}.data(), 2, nullptr, 0,
                                                  &Inverse, 1),
                EFI_SUCCESS);
      Words Scratch(2 * K + 1);
      const MONTGOMERY_CONTEXT Context = {Modulus.data(), K, 0u - Inverse, Scratch.data()};
      Bn R(BN_new()), RInverse(BN_new());
      BN_set_bit(R.get(), static_cast<int>(32 * K));
      ASSERT_NE(BN_mod_inverse(RInverse.get(), R.get(), M.get(), Ctx.get()), nullptr);
      Bn Operands[3] = {Bn(BN_dup(M.get())), Bn(BN_dup(M.get())), Bn(BN_new())};
      BN_sub_word(Operands[0].get(), 1);
      BN_sub_word(Operands[1].get(), 2);
      BN_one(Operands[2].get());
      for (const Bn &A : Operands) {
        for (const Bn &B : Operands) {
          Bn Want(BN_new());
          BN_mod_mul(Want.get(), A.get(), B.get(), M.get(), Ctx.get());
          BN_mod_mul(Want.get(), Want.get(), RInverse.get(), M.get(), Ctx.get());
          Words X = FromBn(A.get(), K);
          const Words Y = FromBn(B.get(), K);
          const bool Square = BN_cmp(A.get(), B.get()) == 0;
          ASSERT_EQ(MODULE_ROUTINE(BigNumMontMul)(Services(), X.data(), K, Square ? X.data() : Y.data(), K, &Context),
                    EFI_SUCCESS);
          EXPECT_EQ(X, FromBn(Want.get(), K)) << K << " words, modulus " << Hex(Modulus);
        }
      }
    }
  }
}

TEST_P(BigNumExponentiation, MontgomeryProductMatchesOpenSsl) {
  Operands Random(9);
  BnCtx Ctx(BN_CTX_new());
  for (int Trial = 0; Trial < 200; Trial++) {
    const uint32_t K = 1 + Random.Below(Trial < 100 ? 8 : 70);
    const Words Modulus = Random.OddModulus(K);
    const Bn M = ToBn(Modulus);
    Bn A(BN_new()), B(BN_new()), RInverse(BN_new()), R(BN_new()), Want(BN_new());
    BN_rand_range(A.get(), M.get());
    BN_rand_range(B.get(), M.get());
    BN_set_bit(R.get(), static_cast<int>(32 * K));
    ASSERT_NE(BN_mod_inverse(RInverse.get(), R.get(), M.get(), Ctx.get()), nullptr);
    uint32_t Inverse = 0;
    ASSERT_EQ(MODULE_ROUTINE(BigNumExtendedGcd)(Services(), Modulus.data(), K, Words{0, 1}.data(), 2, nullptr, 0,
                                                &Inverse, 1),
              EFI_SUCCESS);
    Words Scratch(2 * K + 1);
    const MONTGOMERY_CONTEXT Context = {Modulus.data(), K, 0u - Inverse, Scratch.data()};
    ASSERT_EQ(static_cast<uint32_t>(Context.NegInverse * Modulus[0]), 0xFFFFFFFFu);

    // A * B * R^-1, with A written over; a longer A gets zero words on top.
    BN_mod_mul(Want.get(), A.get(), B.get(), M.get(), Ctx.get());
    BN_mod_mul(Want.get(), Want.get(), RInverse.get(), M.get(), Ctx.get());
    Words X = FromBn(A.get(), K + 1);
    X[K] = 0;
    const Words Y = FromBn(B.get(), K);
    ASSERT_EQ(MODULE_ROUTINE(BigNumMontMul)(Services(), X.data(), K + 1, Y.data(), K, &Context), EFI_SUCCESS);
    EXPECT_EQ(X, FromBn(Want.get(), K + 1)) << K << " words";

    // A squared through the same storage and multiplied by a copy agree.
    BN_mod_mul(Want.get(), A.get(), A.get(), M.get(), Ctx.get());
    BN_mod_mul(Want.get(), Want.get(), RInverse.get(), M.get(), Ctx.get());
    Words Same = FromBn(A.get(), K);
    Words Copy = Same;
    const Words Other = Same;
    ASSERT_EQ(MODULE_ROUTINE(BigNumMontMul)(Services(), Same.data(), K, Same.data(), K, &Context), EFI_SUCCESS);
    ASSERT_EQ(MODULE_ROUTINE(BigNumMontMul)(Services(), Copy.data(), K, Other.data(), K, &Context), EFI_SUCCESS);
    EXPECT_EQ(Same, FromBn(Want.get(), K));
    EXPECT_EQ(Copy, Same);

    // No second operand: A * R^-1.
    BN_mod_mul(Want.get(), A.get(), RInverse.get(), M.get(), Ctx.get());
    Words Alone = FromBn(A.get(), K);
    ASSERT_EQ(MODULE_ROUTINE(BigNumMontMul)(Services(), Alone.data(), K, nullptr, 0, &Context), EFI_SUCCESS);
    EXPECT_EQ(Alone, FromBn(Want.get(), K));
  }
}

TEST_P(BigNumExponentiation, SquareAddAccumulates) {
  Operands Random(10);
  BnCtx Ctx(BN_CTX_new());
  for (uint32_t N : {1u, 31u, 32u, 33u, 64u, 65u, 100u}) {
    const Words A = Random.Exact(N);
    const Words R0 = Random.Exact(2 * N + 1);
    Bn Want(BN_new());
    BN_sqr(Want.get(), ToBn(A).get(), Ctx.get());
    BN_add(Want.get(), Want.get(), ToBn(R0).get());
    Words R = R0;
    Words Longer = A;
    Longer.push_back(0);
    const size_t Blocks = Platform.MemoryServices().PoolBlocks().size();
    ASSERT_EQ(MODULE_ROUTINE(BigNumSquareAdd)(Services(), Longer.data(), Size(Longer), R.data(), Size(R)), EFI_SUCCESS);
    EXPECT_EQ(R, FromBn(Want.get(), 2 * N + 1)) << N << " words";
    ASSERT_EQ(Platform.MemoryServices().PoolBlocks().size(), Blocks + 1);
    EXPECT_EQ(Platform.MemoryServices().PoolBlocks().back().Size, 32 * N);  // by the significant length
  }
}

TEST_P(BigNumExponentiation, MatchesOpenSslOnRandomOperands) {
  // Odd moduli of 1 to 70 words, bases up to twice as long, exponents of up
  // to 70 words with leading zero words, results longer and shorter than k.
  Operands Random(11);
  for (int Trial = 0; Trial < 160; Trial++) {
    const uint32_t K = 1 + Random.Below(Trial < 120 ? 10 : 70);
    Words Modulus = Random.OddModulus(K);
    if (K == 1 && Modulus[0] == 1) {
      Modulus[0] = 3;
    }
    const Words Base = Trial % 7 == 0 ? Words{0} : Random.Exact(1 + Random.Below(2 * K));
    Words Exponent = Random.Exact(Trial < 150 ? 1 + Random.Below(4) : K);
    Exponent.resize(Exponent.size() + Random.Below(2), 0);
    Modulus.resize(K + Random.Below(2), 0);
    const uint32_t ResultWords = K + Random.Below(3) - (K > 1 ? Random.Below(2) : 0);
    Words Result(ResultWords, 0xA5A5A5A5);
    ASSERT_EQ(ModExp(Base, Exponent, Modulus, &Result), EFI_SUCCESS);
    EXPECT_EQ(Result, Expected(Base, Exponent, Modulus, ResultWords))
        << Hex(Base) << " ^ " << Hex(Exponent) << " mod " << Hex(Modulus);
  }
}

// The table is built up to the largest window value only: exponents whose
// largest window value is each odd V from 1 to 15 (alone, among smaller ones,
// and across a word boundary); 2^20 + 1 and 65537 need no table at all.
TEST_P(BigNumExponentiation, TableReachesTheLargestWindowValue) {
  Operands Random(16);
  const Words Modulus = Random.OddModulus(8);
  const Words Base = Random.Exact(8);
  for (uint32_t Largest = 1; Largest < 16; Largest += 2) {
    for (const Words &Exponent : {Words{Largest << 12 | 1}, Words{Largest << 12 | 0x111}, Words{Largest << 28, 1}}) {
      Words Result(8);
      ASSERT_EQ(ModExp(Base, Exponent, Modulus, &Result), EFI_SUCCESS);
      EXPECT_EQ(Result, Expected(Base, Exponent, Modulus, 8)) << Hex(Exponent);
    }
  }
  for (const Words &Exponent : {Words{(1u << 20) + 1}, Words{65537}}) {
    Words Result(8);
    ASSERT_EQ(ModExp(Base, Exponent, Modulus, &Result), EFI_SUCCESS);
    EXPECT_EQ(Result, Expected(Base, Exponent, Modulus, 8)) << Hex(Exponent);
  }
}

TEST_P(BigNumExponentiation, ResultMayBeTheBase) {
  Operands Random(12);
  for (uint32_t K : {1u, 5u, 33u, 64u}) {
    const Words Modulus = Random.OddModulus(K);
    const Words Exponent = Random.Exact(2);
    Words X = Random.Exact(K);
    const Words Want = Expected(X, Exponent, Modulus, K);
    Words Separate(K);
    ASSERT_EQ(ModExp(X, Exponent, Modulus, &Separate), EFI_SUCCESS);
    ASSERT_EQ(MODULE_ROUTINE(BigNumModExp)(Services(), X.data(), K, Exponent.data(), 2, Modulus.data(), K, X.data(), K),
              EFI_SUCCESS);
    EXPECT_EQ(X, Want) << K << " words";
    EXPECT_EQ(Separate, Want) << K << " words";
  }
}

TEST_P(BigNumExponentiation, EdgeExponentsAndBases) {
  Operands Random(13);
  const Words Modulus = Random.OddModulus(4);
  const Words Base = Random.Exact(6);  // longer than the modulus
  struct Case {
    const char *Name;
    Words Base, Exponent;
  } Cases[] = {
      {"exponent 0", Base, {0, 0}},
      {"exponent of no words", Base, {}},
      {"exponent 1", Base, {1}},
      {"first window straddles two words", Base, {0x80000000, 1}},
      {"trailing zero bits", Base, {1u << 20}},
      {"65537", Base, {65537}},
      {"zero base", {0, 0}, {5}},
      {"base of no words", {}, {5}},
      {"base equal to the modulus", Modulus, {3}},
      {"all-ones exponent", Base, {0xFFFFFFFF, 0xFFFFFFFF}},
  };
  for (const auto &C : Cases) {
    Words Result(6, 0xA5A5A5A5);  // two words above k: zero-extended
    ASSERT_EQ(ModExp(C.Base, C.Exponent, Modulus, &Result), EFI_SUCCESS) << C.Name;
    EXPECT_EQ(Result, Expected(C.Base, C.Exponent, Modulus, 6)) << C.Name;
  }
  // Exponent 0 gives exactly 1; a modulus of 1 gives 0.
  Words One(3, 0xA5A5A5A5);
  ASSERT_EQ(ModExp(Base, {}, Modulus, &One), EFI_SUCCESS);
  EXPECT_EQ(One, (Words{1, 0, 0}));
  ASSERT_EQ(ModExp(Base, {}, {1, 0}, &One), EFI_SUCCESS);
  EXPECT_EQ(One, (Words{0, 0, 0}));
}

TEST_P(BigNumExponentiation, RefusesAZeroOrEvenModulusBeforeTakingMemory) {
  const Words Base = {5};
  for (const Words &Modulus : {Words{}, Words{0, 0}, Words{10}, Words{0, 1}}) {
    Words Result = {0xA5A5A5A5};
    EXPECT_EQ(ModExp(Base, {3}, Modulus, &Result), EFI_INVALID_PARAMETER) << Hex(Modulus);
    EXPECT_EQ(Result, Words{0xA5A5A5A5});
  }
  EXPECT_TRUE(Platform.MemoryServices().PoolBlocks().empty());
}

TEST_P(BigNumExponentiation, Exponent65537WithA2048BitModulusTakesItsPoolBlocks) {
  Operands Random(14);
  const Words Modulus = Random.OddModulus(64);
  const Words Base = Random.Exact(64);
  Words Result(64);
  ASSERT_EQ(ModExp(Base, {65537}, Modulus, &Result), EFI_SUCCESS);
  EXPECT_EQ(Result, Expected(Base, {65537}, Modulus, 64));
  // The working block (12k + xs + 2 words), the inverse's block (a + b + 9L
  // words for the modulus against 2^32), then one block of 32n bytes for each
  // of the 17 squarings, n the accumulator's significant length.
  const auto &Blocks = Platform.MemoryServices().PoolBlocks();
  ASSERT_EQ(Blocks.size(), 2u + 17u);
  EXPECT_EQ(Blocks[0].Size, (12u * 64 + 64 + 2) * 4);
  EXPECT_EQ(Blocks[0].Size, 3336u);
  EXPECT_EQ(Blocks[1].Size, (64u + 2 + 9 * 64) * 4);
  EXPECT_EQ(Blocks[1].Size, 2568u);
  for (size_t I = 2; I < Blocks.size(); I++) {
    EXPECT_LE(Blocks[I].Size, 2048u) << "squaring " << I - 1;
    EXPECT_EQ(Blocks[I].Size % 32, 0u) << "squaring " << I - 1;
    EXPECT_GE(Blocks[I].Size, 32u * 60) << "squaring " << I - 1;  // a random value has few zero top words
  }
}

TEST_P(BigNumExponentiation, PoolFailureAtEachAllocationIsReported) {
  Operands Random(15);
  const Words Modulus = Random.OddModulus(64);
  const Words Base = Random.Exact(64);
  for (uint32_t Skip = 0; Skip <= 19; Skip++) {
    Platform.ClearFaults();
    Platform.InjectStatus(host::Service::AllocatePool, EFI_OUT_OF_RESOURCES, Skip);
    Words Result(64, 0xA5A5A5A5);
    const EFI_STATUS Status = ModExp(Base, {65537}, Modulus, &Result);
    if (Skip < 19) {
      EXPECT_EQ(Status, EFI_OUT_OF_RESOURCES) << "allocation " << Skip << " failed";
      EXPECT_EQ(Result, Words(64, 0xA5A5A5A5)) << "allocation " << Skip << " failed";
    } else {
      EXPECT_EQ(Status, EFI_SUCCESS);  // all 19 granted
      EXPECT_EQ(Result, Expected(Base, {65537}, Modulus, 64));
    }
  }
}

TEST_P(BigNumExponentiation, PoolFailureInTheInverseAndTheSquaringIsReported) {
  Platform.InjectStatus(host::Service::AllocatePool, EFI_OUT_OF_RESOURCES);
  uint32_t Inverse = 0x5EED;
  EXPECT_EQ(
      MODULE_ROUTINE(BigNumExtendedGcd)(Services(), Words{3}.data(), 1, Words{0, 1}.data(), 2, nullptr, 0, &Inverse, 1),
      EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Inverse, 0x5EEDu);
  Words R = {1, 2, 3};
  EXPECT_EQ(MODULE_ROUTINE(BigNumSquareAdd)(Services(), Words{7}.data(), 1, R.data(), 3), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(R, (Words{1, 2, 3}));
}

// A length of 2^27 words (512 MiB) makes every working block's byte count
// wrap in 32 bits: 12k + xs + 2, a + b + 9L and 8n words, 4 bytes each. Each
// routine refuses it before reading past the ends of the operands or asking
// the pool for anything.
TEST_P(BigNumExponentiation, RefusesWorkingBlocksWhoseSizeWouldWrap) {
  constexpr uint32_t kHuge = 1u << 27;
  static_assert(uint32_t{32} * kHuge == 0, "the squaring block of 2^27 words wraps to 0 bytes");
  const test_common::SparseWords Long(kHuge, 0x12345679, 1);  // odd, significant to the top
  ASSERT_NE(Long.Data(), nullptr) << "cannot reserve 512 MiB of address space";
  const Words Base = {5};
  const Words Exponent = {3};
  Words Result(2, 0xA5A5A5A5);
  EXPECT_EQ(MODULE_ROUTINE(BigNumModExp)(Services(), Base.data(), 1, Exponent.data(), 1, Long.Data(), kHuge,
                                         Result.data(), 2),
            EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Result, Words(2, 0xA5A5A5A5));
  uint32_t Inverse = 0x5EED;
  EXPECT_EQ(
      MODULE_ROUTINE(BigNumExtendedGcd)(Services(), Long.Data(), kHuge, Words{0, 1}.data(), 2, nullptr, 0, &Inverse, 1),
      EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Inverse, 0x5EEDu);
  Words R = {1, 2, 3};
  EXPECT_EQ(MODULE_ROUTINE(BigNumSquareAdd)(Services(), Long.Data(), kHuge, R.data(), 3), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(R, (Words{1, 2, 3}));
  EXPECT_TRUE(Platform.MemoryServices().PoolBlocks().empty());
}

}  // namespace
}  // namespace bignum_test
