// RsaPkcs1Verify and its parts on the edge cases: the range check, the block
// layout around the padding run, the order of the checks, the statuses for
// unsupported choices, short and odd-sized moduli, the byte order of the
// signature, and what a failing or refused exponentiation gives.
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "common/RsaTestSupport.h"

namespace rsa_test {
namespace {

// Runs the module's RSA routines, once for each entry of BothModules(), against blocks and
// signatures built here with the private key. A test lays out a block, SignBlock applies the
// private exponent, and the verifier's own exponentiation must bring the same block back, so a
// single altered byte can decide the result. Signatures are written most significant byte first;
// Verify reverses them, and a test that calls MODULE_ROUTINE itself has to do that on its own. The
// statuses and the platform's list of pool blocks together show which step gave the answer.
class RsaVerify : public ModuleTest {
 protected:
  // The key is made on first use and then shared by the tests that ask for it, so a test that
  // needs another modulus has to change a copy of Words_.
  static TestKey &Key2048() {
    static TestKey Key = OpenSslKey(2048, 64);
    return Key;
  }
  // Verifies Signature (octets, most significant first) in the module's order.
  EFI_STATUS Verify(TestKey &Key, const Bytes &Digest, const Bytes &Signature, HASH_ALGORITHM Algorithm = 2,
                    UINT32 Padding = 1, uint32_t DigestLength = 0) {
    const BIG_NUM Modulus = Key.Modulus();
    const Bytes Module = Reversed(Signature);
    // A DigestLength of 0 stands for the digest's real size, so this helper cannot pass a length
    // of zero; other values let a test state a wrong length.
    return MODULE_ROUTINE(RsaPkcs1Verify)(Services(), &Modulus, Digest.data(),
                                          DigestLength != 0 ? DigestLength : Size(Digest), Module.data(), Algorithm,
                                          Padding);
  }
  static uint32_t Size(const Bytes &B) { return static_cast<uint32_t>(B.size()); }
  static Bytes Sha256Digest() { return Digest(EVP_sha256(), Bytes{'a', 'b', 'c'}); }
  // A signature over the digest for a block of the key's full word length.
  static Bytes ValidSignature(TestKey &Key, const Bytes &DigestBytes) {
    const Bytes T = Concat(Sha256Prefix(), DigestBytes);
    // The run fills what T and three fixed bytes leave: for 256 bytes and a T of 19 + 32 = 51,
    // that is 256 - 3 - 51 = 202. The subtraction is unsigned, so the key must be at least that
    // long.
    return Key.SignBlock(EncodedBlock(Key.Bytes() - 3 - T.size(), T));
  }
};
INSTANTIATE_TEST_SUITE_P(Builds, RsaVerify, BothModules(), ModuleTestName);

TEST_P(RsaVerify, SignatureBytesInTheModulesOrderVerifyAndTheSignersOrderDoesNot) {
  TestKey &Key = Key2048();
  const Bytes D = Sha256Digest();
  const Bytes Signature = ValidSignature(Key, D);
  EXPECT_EQ(Verify(Key, D, Signature), EFI_SUCCESS);
  const BIG_NUM Modulus = Key.Modulus();
  // Read backwards the signature is another number, which may fail the range check or the block
  // check depending on its size, so no particular status is asked for.
  EXPECT_NE(MODULE_ROUTINE(RsaPkcs1Verify)(Services(), &Modulus, D.data(), 32, Signature.data(), 2, 1), EFI_SUCCESS);
}

TEST_P(RsaVerify, RangeCheckRefusesTheModulusButNotOneLess) {
  TestKey &Key = Key2048();
  const Bytes D = Sha256Digest();
  const Bytes N = ToOctets(Key.N.get(), 256);
  EXPECT_EQ(Verify(Key, D, N), EFI_INVALID_PARAMETER);
  Bn Less(BN_dup(Key.N.get()));
  BN_sub_word(Less.get(), 1);
  // n - 1 is -1 modulo n, and an odd power of -1 is -1 again. The block is therefore n - 1 itself,
  // whose first byte has its top bit set, and the layout check refuses it.
  EXPECT_EQ(Verify(Key, D, ToOctets(Less.get(), 256)), EFI_SECURITY_VIOLATION);
  // The range check comes first, whatever the padding and the algorithm.
  EXPECT_EQ(Verify(Key, D, N, 7, 0), EFI_INVALID_PARAMETER);
  // All ones is the largest 2048-bit number, so it is never below n. Padding 2 would give
  // EFI_UNSUPPORTED if it were judged first.
  EXPECT_EQ(Verify(Key, D, Bytes(256, 0xFF), 2, 2), EFI_INVALID_PARAMETER);
}

// 0 and 1 are their own 65537th powers. The blocks are 256 zeros, and 255 zeros followed by 0x01;
// both have 0x00 where the second byte must be 0x01.
TEST_P(RsaVerify, SignaturesZeroAndOneAreViolations) {
  TestKey &Key = Key2048();
  const Bytes D = Sha256Digest();
  Bytes Value(256, 0);
  EXPECT_EQ(Verify(Key, D, Value), EFI_SECURITY_VIOLATION);
  Value.back() = 1;
  EXPECT_EQ(Verify(Key, D, Value), EFI_SECURITY_VIOLATION);
}

TEST_P(RsaVerify, BlockLayoutAroundThePaddingRun) {
  // n = 64 and SHA-256: 202 bytes of 0xFF make the valid 256-byte block.
  TestKey &Key = Key2048();
  // The valid block has 0x00 at index 0, 0x01 at 1, the run at 2 to 203, the separator at 204, the
  // prefix at 205 to 223 and the digest at 224 to 255.
  const Bytes D = Sha256Digest();
  const Bytes T = Concat(Sha256Prefix(), D);
  ASSERT_EQ(EncodedBlock(202, T).size(), 256u);
  Bytes OtherByteInRun = EncodedBlock(202, T);
  OtherByteInRun[100] = 0xFE;
  Bytes NonZeroSeparator = EncodedBlock(202, T);
  NonZeroSeparator[204] = 0x01;
  Bytes Sha1InsteadOfSha256 = EncodedBlock(256 - 3 - 15 - 32, Concat(Sha1Prefix(), D));
  Bytes OtherDigest = EncodedBlock(202, T);
  OtherDigest.back() ^= 1;
  Bytes FirstByte = EncodedBlock(202, T);
  FirstByte[0] = 0x01;
  Bytes BlockType2 = EncodedBlock(202, T);
  BlockType2[1] = 0x02;
  struct Case {
    const char *Name;
    Bytes Block;
    EFI_STATUS Expected;
  } Cases[] = {
      {"202 bytes of 0xFF", EncodedBlock(202, T), EFI_SUCCESS},
      {"201 bytes of 0xFF, one byte after the digest", Concat(EncodedBlock(201, T), {0x00}), EFI_SECURITY_VIOLATION},
      {"203 bytes of 0xFF, the digest one byte short", EncodedBlock(203, Bytes(T.begin(), T.end() - 1)),
       EFI_SECURITY_VIOLATION},
      {"a byte other than 0xFF in the run", OtherByteInRun, EFI_SECURITY_VIOLATION},
      {"a non-zero separator", NonZeroSeparator, EFI_SECURITY_VIOLATION},
      {"all 0xFF after 0x00 0x01", Concat({0x00, 0x01}, Bytes(254, 0xFF)), EFI_SECURITY_VIOLATION},
      {"the SHA-1 prefix under Algorithm 2", Sha1InsteadOfSha256, EFI_SECURITY_VIOLATION},
      {"another digest", OtherDigest, EFI_SECURITY_VIOLATION},
      {"block type 2", BlockType2, EFI_SECURITY_VIOLATION},
      {"a non-zero first byte", FirstByte, EFI_SECURITY_VIOLATION},  // still below n, whose top bit is set
  };
  for (const auto &C : Cases) {
    // The shifted layouts still add up to 256: 2 + 201 + 1 + 51 + 1 and 2 + 203 + 1 + 50. A block
    // of another size would not test the layout its case names.
    ASSERT_EQ(C.Block.size(), 256u) << C.Name;
    EXPECT_EQ(Verify(Key, D, Key.SignBlock(C.Block)), C.Expected) << C.Name;
  }
}

TEST_P(RsaVerify, PaddingSchemeIsJudgedAfterTheExponentiationAndBeforeTheDigest) {
  TestKey &Key = Key2048();
  const Bytes D = Sha256Digest();
  const Bytes Signature = ValidSignature(Key, D);
  for (UINT32 Padding : {0u, 2u}) {
    // The list keeps the blocks of earlier calls, so each round counts from where the last one
    // ended. Two buffers and 19 exponentiation blocks are added although the scheme is refused.
    const size_t Before = Platform.MemoryServices().PoolBlocks().size();
    EXPECT_EQ(Verify(Key, D, Signature, 2, Padding), EFI_UNSUPPORTED) << Padding;
    EXPECT_EQ(Platform.MemoryServices().PoolBlocks().size(), Before + 2 + 19) << "the exponentiation ran";
  }
  EXPECT_EQ(Verify(Key, D, Signature, 2, 0, 20), EFI_UNSUPPORTED);  // padding before the digest length
}

TEST_P(RsaVerify, AlgorithmAndDigestLength) {
  TestKey &Key = Key2048();
  const Bytes D = Digest(EVP_sha512(), Bytes{'x'});  // 64 bytes: room for any length below
  const Bytes Signature = ValidSignature(Key, Sha256Digest());
  // Algorithms 1 and 2 want 20 and 32 bytes. Algorithm 4 has a length too: 20 is refused as wrong,
  // while 16 passes that test and only then meets EFI_UNSUPPORTED. For 7, the lengths 20 and 64
  // give the same answer.
  struct Case {
    HASH_ALGORITHM Algorithm;
    uint32_t DigestLength;
    EFI_STATUS Expected;
  } Cases[] = {
      {2, 20, EFI_INVALID_PARAMETER}, {1, 32, EFI_INVALID_PARAMETER}, {3, 32, EFI_INVALID_PARAMETER},
      {4, 16, EFI_UNSUPPORTED},       {4, 20, EFI_INVALID_PARAMETER}, {7, 20, EFI_UNSUPPORTED},
      {7, 64, EFI_UNSUPPORTED},       {0, 32, EFI_UNSUPPORTED},
  };
  for (const auto &C : Cases) {
    EXPECT_EQ(Verify(Key, D, Signature, C.Algorithm, 1, C.DigestLength), C.Expected)
        << "Algorithm " << C.Algorithm << ", " << C.DigestLength << " bytes";
  }
}

TEST_P(RsaVerify, ElevenWordsAreTooShortForSha1AfterTheExponentiation) {
  const Bytes D = Digest(EVP_sha1(), Bytes{'a', 'b', 'c'});
  const Bytes T = Concat(Sha1Prefix(), D);
  // SHA-1 needs 15 + 20 bytes of T and 11 around it, 46 in all. Eleven words hold 44; twelve hold
  // 48 and leave a run of 48 - 3 - 35 = 10.
  TestKey Eleven = SmallKey(352);
  const size_t Before = Platform.MemoryServices().PoolBlocks().size();
  EXPECT_EQ(Verify(Eleven, D, Bytes(44, 0x00), 1), EFI_INVALID_PARAMETER);
  EXPECT_GT(Platform.MemoryServices().PoolBlocks().size(), Before + 2) << "the exponentiation ran first";
  TestKey Twelve = SmallKey(384);
  ASSERT_EQ(Twelve.Bytes(), 48u);
  EXPECT_EQ(Verify(Twelve, D, Twelve.SignBlock(EncodedBlock(48 - 3 - T.size(), T)), 1), EFI_SUCCESS);
}

TEST_P(RsaVerify, ModulusWithAZeroTopByteUsesTheFullWordLength) {
  // A 2040-bit modulus in 64 words: a signature made as PKCS #1 prescribes
  // for it (a 255-byte block) fails, one made for a 256-byte block verifies.
  TestKey Key = OpenSslKey(2040, 64);
  ASSERT_EQ(Key.Words_[63] >> 24, 0u);
  const Bytes D = Sha256Digest();
  const Bytes T = Concat(Sha256Prefix(), D);
  // With 201 bytes of 0xFF the block is 255 bytes, and the zero in front brings it to 256. It then
  // starts 0x00 0x00 0x01, with 0x00 where the verifier wants the block type.
  const Bytes Standard = Key.SignBlock(Concat({0x00}, EncodedBlock(255 - 3 - T.size(), T)));
  EXPECT_EQ(Verify(Key, D, Standard), EFI_SECURITY_VIOLATION);
  EXPECT_EQ(Verify(Key, D, Key.SignBlock(EncodedBlock(256 - 3 - T.size(), T))), EFI_SUCCESS);
  // OpenSSL's own signature for that key is the 255-byte kind.
  PkeyCtx Ctx(EVP_PKEY_CTX_new(Key.Key.get(), nullptr));
  ASSERT_EQ(EVP_PKEY_sign_init(Ctx.get()), 1);
  ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(Ctx.get(), RSA_PKCS1_PADDING), 1);
  ASSERT_EQ(EVP_PKEY_CTX_set_signature_md(Ctx.get(), EVP_sha256()), 1);
  Bytes Signature(255);
  size_t Length = Signature.size();
  ASSERT_EQ(EVP_PKEY_sign(Ctx.get(), Signature.data(), &Length, D.data(), D.size()), 1);
  ASSERT_EQ(Length, 255u);
  EXPECT_EQ(Verify(Key, D, Concat({0x00}, Signature)), EFI_SECURITY_VIOLATION);
}

TEST_P(RsaVerify, EmptyModulusNeverVerifies) {
  const BIG_NUM Modulus = {0, nullptr};
  const Bytes D = Sha256Digest();
  // No number is below an empty modulus, so even a signature of zero is out of range.
  uint8_t Nothing[4] = {};
  EXPECT_EQ(MODULE_ROUTINE(RsaPkcs1Verify)(Services(), &Modulus, D.data(), 32, Nothing, 2, 1), EFI_INVALID_PARAMETER);
}

TEST_P(RsaVerify, EvenModulusIsRefusedWithoutCheckingABlock) {
  // The signature, taken as it stands, is a valid block: a verifier that
  // checked it without exponentiating would accept it.
  TestKey &Key = Key2048();
  const Bytes D = Sha256Digest();
  const Bytes T = Concat(Sha256Prefix(), D);
  Words Even = Key.Words_;
  // n is odd, so this takes exactly 1 from the copy. The block starts with 0x00 and stays below
  // it, so the range check passes and the refusal has to come later.
  Even[0] &= ~1u;
  const BIG_NUM Modulus = {64, Even.data()};
  const Bytes Module = Reversed(EncodedBlock(202, T));
  EXPECT_EQ(MODULE_ROUTINE(RsaPkcs1Verify)(Services(), &Modulus, D.data(), 32, Module.data(), 2, 1),
            EFI_INVALID_PARAMETER);
}

TEST_P(RsaVerify, PoolFailureAnywhereEndsWithOutOfResourcesAndNoBlockCheck) {
  TestKey &Key = Key2048();
  const Bytes D = Sha256Digest();
  const Bytes T = Concat(Sha256Prefix(), D);
  const BIG_NUM Modulus = Key.Modulus();
  const Bytes BlockAsSignature = Reversed(EncodedBlock(202, T));  // valid only if never exponentiated
  const Bytes Valid = Reversed(ValidSignature(Key, D));
  // Two working buffers, the working block, the inverse and 17 squarings.
  for (uint32_t Skip = 0; Skip < 2 + 19; Skip++) {
    for (const Bytes *Signature : {&BlockAsSignature, &Valid}) {
      Platform.ClearFaults();
      Platform.InjectStatus(host::Service::AllocatePool, EFI_OUT_OF_RESOURCES, Skip);
      EXPECT_EQ(MODULE_ROUTINE(RsaPkcs1Verify)(Services(), &Modulus, D.data(), 32, Signature->data(), 2, 1),
                EFI_OUT_OF_RESOURCES)
          << "allocation " << Skip << " failed";
    }
  }
  Platform.ClearFaults();
  // With 21 allocations let through the fault is never reached, which shows that the loop covered
  // the last one.
  Platform.InjectStatus(host::Service::AllocatePool, EFI_OUT_OF_RESOURCES, 2 + 19);
  EXPECT_EQ(MODULE_ROUTINE(RsaPkcs1Verify)(Services(), &Modulus, D.data(), 32, Valid.data(), 2, 1), EFI_SUCCESS);
}

TEST_P(RsaVerify, TakesTwoBuffersOfTheModulusSizeAndTheExponentiationsBlocks) {
  TestKey &Key = Key2048();
  const Bytes D = Sha256Digest();
  ASSERT_EQ(Verify(Key, D, ValidSignature(Key, D)), EFI_SUCCESS);
  const auto &Blocks = Platform.MemoryServices().PoolBlocks();
  ASSERT_EQ(Blocks.size(), 2u + 19u);
  EXPECT_EQ(Blocks[0].Size, 256u);
  EXPECT_EQ(Blocks[1].Size, 256u);
  EXPECT_EQ(Blocks[2].Size, 3336u);
  EXPECT_EQ(Blocks[3].Size, 2568u);
}

TEST_P(RsaVerify, PublicOperationRaisesToThe65537th) {
  TestKey &Key = Key2048();
  BnCtx Ctx(BN_CTX_new());
  Bn X(BN_new()), Want(BN_new()), E(BN_new());
  BN_rand_range(X.get(), Key.N.get());
  BN_set_word(E.get(), 65537);
  BN_mod_exp(Want.get(), X.get(), E.get(), Key.N.get(), Ctx.get());
  Words Value = ToWords(X.get(), 64);
  const BIG_NUM Modulus = Key.Modulus();
  // The power replaces Value in place, whereas a refused operand, such as n itself below, must be
  // left as it was.
  ASSERT_EQ(MODULE_ROUTINE(RsaPublicOperation)(Services(), &Modulus, Value.data()), EFI_SUCCESS);
  EXPECT_EQ(Value, ToWords(Want.get(), 64));
  Words Same = Key.Words_;
  EXPECT_EQ(MODULE_ROUTINE(RsaPublicOperation)(Services(), &Modulus, Same.data()), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Same, Key.Words_);
}

TEST_P(RsaVerify, BigNumToBytesPadsOrRefuses) {
  const uint32_t Word = 0x01020304;
  Bytes Six(6, 0xA5);
  EXPECT_EQ(MODULE_ROUTINE(BigNumToBytes)(&Word, 1, Six.data(), 6), EFI_SUCCESS);
  EXPECT_EQ(Six, (Bytes{0, 0, 1, 2, 3, 4}));
  Bytes Three(3, 0xA5);
  // The status reports the lost 0x01, but the buffer is still filled with what fits, so a caller
  // has to go by the status.
  EXPECT_EQ(MODULE_ROUTINE(BigNumToBytes)(&Word, 1, Three.data(), 3), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Three, (Bytes{2, 3, 4}));  // the least significant bytes
  const uint32_t Fits = 0x00020304;
  EXPECT_EQ(MODULE_ROUTINE(BigNumToBytes)(&Fits, 1, Three.data(), 3), EFI_SUCCESS);
  EXPECT_EQ(Three, (Bytes{2, 3, 4}));
  Bytes Zeros(5, 0xA5);
  EXPECT_EQ(MODULE_ROUTINE(BigNumToBytes)(nullptr, 0, Zeros.data(), 5), EFI_SUCCESS);
  EXPECT_EQ(Zeros, Bytes(5, 0));
  const uint32_t Two[2] = {0x05060708, 0x01020304};
  Bytes Eight(8);
  EXPECT_EQ(MODULE_ROUTINE(BigNumToBytes)(Two, 2, Eight.data(), 8), EFI_SUCCESS);
  EXPECT_EQ(Eight, (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST_P(RsaVerify, CheckBlockLengthsAndAlgorithms) {
  const Bytes D = Digest(EVP_sha1(), Bytes{'q'});
  const Bytes T = Concat(Sha1Prefix(), D);
  const Bytes Shortest = EncodedBlock(8, T);  // T + 11 = 46 bytes
  ASSERT_EQ(Shortest.size(), 46u);
  EXPECT_EQ(MODULE_ROUTINE(Pkcs1V15CheckBlock)(Shortest.data(), 46, D.data(), 1), EFI_SUCCESS);
  EXPECT_EQ(MODULE_ROUTINE(Pkcs1V15CheckBlock)(Shortest.data(), 45, D.data(), 1), EFI_INVALID_PARAMETER);
  // The spare zero at the end keeps the length at 2 + 7 + 1 + 35 + 1 = 46, so the short run alone
  // is at fault.
  const Bytes SevenFf = EncodedBlock(7, Concat(T, {0}));  // 46 bytes, the run one short
  EXPECT_EQ(MODULE_ROUTINE(Pkcs1V15CheckBlock)(SevenFf.data(), 46, D.data(), 1), EFI_SECURITY_VIOLATION);
  EXPECT_EQ(MODULE_ROUTINE(Pkcs1V15CheckBlock)(Shortest.data(), 46, D.data(), 2), EFI_INVALID_PARAMETER);  // 46 < 62
  for (HASH_ALGORITHM Other : {0u, 4u, 5u, 0xFFFFFFFFu}) {
    EXPECT_EQ(MODULE_ROUTINE(Pkcs1V15CheckBlock)(Shortest.data(), 46, D.data(), Other), EFI_UNSUPPORTED) << Other;
  }
}

TEST_P(RsaVerify, CheckBlockReadsNothingPastTheBlock) {
  // The block ends where an inaccessible page begins: a scan of the 0xFF run
  // that went one byte too far would fault.
  const long Page = sysconf(_SC_PAGESIZE);
  auto *Map =
      static_cast<uint8_t *>(mmap(nullptr, 2 * Page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(Map, MAP_FAILED);
  ASSERT_EQ(mprotect(Map + Page, Page, PROT_NONE), 0);
  // Block + 256 is the first byte of the closed page. The last 254 bytes are all 0xFF, so a scan
  // meets no separator before that edge.
  uint8_t *Block = Map + Page - 256;
  std::memset(Block, 0xFF, 256);
  Block[0] = 0x00;
  Block[1] = 0x01;
  const Bytes D = Sha256Digest();
  EXPECT_EQ(MODULE_ROUTINE(Pkcs1V15CheckBlock)(Block, 256, D.data(), 2), EFI_SECURITY_VIOLATION);
  munmap(Map, 2 * Page);
}

TEST_P(RsaVerify, RefusesAModulusWhoseBytesWouldWrapBeforeReadingAnything) {
  // 2^30 + 1 words are 4 bytes modulo 2^32: two 4-byte buffers would be
  // granted for a 4 GiB operation. The modulus, digest and signature lie on an
  // inaccessible page, so that reading any of them faults.
  const long Page = sysconf(_SC_PAGESIZE);
  void *Map = mmap(nullptr, Page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(Map, MAP_FAILED);
  auto *Nothing = static_cast<uint8_t *>(Map);
  // Times 4 and cut to 32 bits, the counts give 4, 0 and 0xFFFFFFFC bytes, so a test for tiny
  // results alone would miss the last one.
  for (uint32_t Count : {(1u << 30) + 1, 1u << 30, 0xFFFFFFFFu}) {
    const BIG_NUM Modulus = {Count, reinterpret_cast<UINT32 *>(Nothing)};
    EXPECT_EQ(MODULE_ROUTINE(RsaPkcs1Verify)(Services(), &Modulus, Nothing, 32, Nothing, 2, 1), EFI_OUT_OF_RESOURCES)
        << Count;
  }
  EXPECT_TRUE(Platform.MemoryServices().PoolBlocks().empty());
  munmap(Map, Page);
}

}  // namespace
}  // namespace rsa_test
