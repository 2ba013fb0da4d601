// SHA-1, SHA-256 and SHA-512 and HashData, on every variant: the portable
// compressions, SHA-256's SSSE3 compression, the SHA-extension compressions and
// the real image (and the image's SSSE3 compression on its own).
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "common/HashTestSupport.h"
#include "crypto/hash/ShaExtensions.h"

namespace hash_test {
namespace {

// The NIST CAVP byte-oriented response files: Len/Msg/MD records, or for the
// Monte files a Seed followed by the MD checkpoints.
struct RspFile {
  std::vector<std::pair<std::vector<uint8_t>, std::vector<uint8_t>>> Messages;  // message, digest
  std::vector<uint8_t> Seed;
  std::vector<std::vector<uint8_t>> Checkpoints;
};

RspFile LoadRsp(const std::string &Name) {
  std::ifstream In(std::string(CAPSULE_TEST_DATA_DIR) + "/nist-sha/" + Name);
  if (!In) {
    throw std::runtime_error("cannot open " + Name);
  }
  RspFile File;
  std::string Line;
  size_t Bits = 0;
  std::vector<uint8_t> Message;
  while (std::getline(In, Line)) {
    if (!Line.empty() && Line.back() == '\r') {
      Line.pop_back();
    }
    const size_t Equals = Line.find(" = ");
    if (Line.empty() || Line[0] == '#' || Line[0] == '[' || Equals == std::string::npos) {
      continue;
    }
    const std::string Key = Line.substr(0, Equals), Value = Line.substr(Equals + 3);
    if (Key == "Len") {
      Bits = std::stoul(Value);
    } else if (Key == "Msg") {
      Message = FromHex(Value);
      Message.resize(Bits / 8);  // "Len = 0" comes with the placeholder "Msg = 00"
    } else if (Key == "MD" && File.Seed.empty()) {
      File.Messages.emplace_back(Message, FromHex(Value));
    } else if (Key == "MD") {
      File.Checkpoints.push_back(FromHex(Value));
    } else if (Key == "Seed") {
      File.Seed = FromHex(Value);
    }
  }
  return File;
}

using Digest = std::vector<uint8_t>;

class HashFixture {
 protected:
  void Bind(Variant V) {
    if (V == Variant::ShaExtensions && !HashCpuHasShaExtensions()) {
      GTEST_SKIP() << "this processor has no SHA extensions";
    }
    if ((V == Variant::Ssse3 || V == Variant::ImageSsse3) && !HashCpuHasSsse3()) {
      GTEST_SKIP() << "this processor has no SSSE3";
    }
    std::string Reason;
    ASSERT_TRUE(Harness.Bind(V, &Reason)) << Reason;
  }

  Digest OneShot(const Algorithm &A, const std::vector<uint8_t> &Message) {
    Digest Out(A.DigestSize);
    EXPECT_EQ(MODULE_ROUTINE(HashData)(Harness.Platform.Services(), A.Id, Message.data(),
                                       static_cast<UINT32>(Message.size()), Out.data()),
              EFI_SUCCESS);
    return Out;
  }

  // Init, one Update per piece, Final; the digest read from where Final points.
  Digest Pieces(const Algorithm &A, const std::vector<std::pair<const uint8_t *, size_t>> &Parts) {
    ContextStorage Context(A);
    EXPECT_EQ(A.Init(Context.Get()), EFI_SUCCESS);
    for (const auto &[Data, Length] : Parts) {
      EXPECT_EQ(A.Update(Context.Get(), Data, static_cast<uint32_t>(Length)), EFI_SUCCESS);
    }
    UINT8 *Result = nullptr;
    EXPECT_EQ(A.Final(Context.Get(), &Result), EFI_SUCCESS);
    EXPECT_EQ(Result, FieldsOf(A, Context.Get()).State);
    return Result == nullptr ? Digest() : Digest(Result, Result + A.DigestSize);
  }

  VariantHarness Harness;
};

// ---- NIST CAVP vectors --------------------------------------------------------

struct VectorCase {
  Variant Where;
  std::string Algorithm;
  std::string Kind;  // ShortMsg, LongMsg or Monte
};
void PrintTo(const VectorCase &C, std::ostream *Out) { *Out << VariantName(C.Where) << " " << C.Algorithm << C.Kind; }

class NistVectors : public HashFixture, public ::testing::TestWithParam<VectorCase> {
 protected:
  void SetUp() override { Bind(GetParam().Where); }
};

// ShortMsg and LongMsg through HashData; Monte through Init, three Updates
// (one per previous digest) and Final, as SHAVS chains them.
TEST_P(NistVectors, MatchPublishedDigests) {
  const Algorithm &A = AlgorithmNamed(GetParam().Algorithm);
  std::string Upper = A.Name;
  for (char &C : Upper) {
    C = static_cast<char>(std::toupper(C));
  }
  const RspFile File = LoadRsp(Upper + GetParam().Kind + ".rsp");
  if (GetParam().Kind != "Monte") {
    ASSERT_GE(File.Messages.size(), 64u);
    for (const auto &[Message, Expected] : File.Messages) {
      ASSERT_EQ(OneShot(A, Message), Expected) << "message of " << Message.size() << " bytes";
    }
    return;
  }
  ASSERT_EQ(File.Checkpoints.size(), 100u);
  Digest Seed = File.Seed;
  for (size_t Count = 0; Count < File.Checkpoints.size(); Count++) {
    Digest Md[3] = {Seed, Seed, Seed};
    for (int I = 3; I < 1003; I++) {
      Digest Next =
          Pieces(A, {{Md[0].data(), Md[0].size()}, {Md[1].data(), Md[1].size()}, {Md[2].data(), Md[2].size()}});
      Md[0] = std::move(Md[1]);
      Md[1] = std::move(Md[2]);
      Md[2] = std::move(Next);
    }
    Seed = Md[2];
    ASSERT_EQ(Seed, File.Checkpoints[Count]) << "checkpoint " << Count;
  }
}

std::vector<VectorCase> AllVectorCases() {
  std::vector<VectorCase> Cases;
  for (Variant V : {Variant::Portable, Variant::Ssse3, Variant::ShaExtensions, Variant::Image, Variant::ImageSsse3}) {
    for (const char *Name : {"sha1", "sha256", "sha512"}) {
      if (!VariantCovers(V, Name)) {
        continue;
      }
      for (const char *Kind : {"ShortMsg", "LongMsg", "Monte"}) {
        Cases.push_back({V, Name, Kind});
      }
    }
  }
  return Cases;
}

INSTANTIATE_TEST_SUITE_P(Cavp, NistVectors, ::testing::ValuesIn(AllVectorCases()),
                         [](const ::testing::TestParamInfo<VectorCase> &Info) {
                           return std::string(VariantName(Info.param.Where)) + "_" + Info.param.Algorithm + "_" +
                                  Info.param.Kind;
                         });

// ---- Properties on every variant and algorithm --------------------------------

struct AlgorithmCase {
  Variant Where;
  std::string Algorithm;
};
void PrintTo(const AlgorithmCase &C, std::ostream *Out) { *Out << VariantName(C.Where) << " " << C.Algorithm; }

class HashBehaviour : public HashFixture, public ::testing::TestWithParam<AlgorithmCase> {
 protected:
  void SetUp() override { Bind(GetParam().Where); }
  const Algorithm &A() const { return AlgorithmNamed(GetParam().Algorithm); }
};

// Every pair of cut points, with an empty Update between the pieces, gives
// the digest OpenSSL gives for the whole message; so does a byte at a time.
TEST_P(HashBehaviour, SplittingAtEveryPointGivesTheOneShotDigest) {
  const std::vector<uint8_t> Message = RandomBytes(7, 2 * A().BlockSize + 13);
  const Digest Expected = OpenSslDigest(A(), Message);
  ASSERT_EQ(OneShot(A(), Message), Expected);
  const uint8_t *M = Message.data();
  const size_t N = Message.size();
  for (size_t First = 0; First <= N; First++) {
    for (size_t Second = First; Second <= N; Second++) {
      ASSERT_EQ(Pieces(A(), {{M, First}, {M + First, 0}, {M + First, Second - First}, {M + Second, N - Second}}),
                Expected)
          << "cut at " << First << " and " << Second;
    }
  }
  std::vector<std::pair<const uint8_t *, size_t>> Bytes;
  for (size_t I = 0; I < N; I++) {
    Bytes.push_back({M + I, 1});
  }
  EXPECT_EQ(Pieces(A(), Bytes), Expected);
}

// Every length up to three blocks, which crosses each padding boundary (for
// 64-byte blocks 55/56 and 119/120, for SHA-512 111/112 and 239/240), where P
// goes from 1 to a whole block.
TEST_P(HashBehaviour, EveryLengthAroundThePaddingBoundaries) {
  const std::vector<uint8_t> Source = RandomBytes(11, 3 * A().BlockSize + 1);
  for (size_t Length = 0; Length <= Source.size(); Length++) {
    const std::vector<uint8_t> Message(Source.begin(), Source.begin() + Length);
    ASSERT_EQ(OneShot(A(), Message), OpenSslDigest(A(), Message)) << Length << " bytes";
  }
}

// Random lengths, and a few messages of several MiB, against OpenSSL; each
// also fed in random pieces.
TEST_P(HashBehaviour, AgreesWithOpenSslOnRandomMessages) {
  std::mt19937 Generator(2024);
  std::vector<size_t> Lengths;
  for (int I = 0; I < 40; I++) {
    Lengths.push_back(Generator() % 20000);
  }
  for (size_t MiB : {3, 5, 9}) {
    Lengths.push_back(MiB * 1024 * 1024 + Generator() % 4096);
  }
  for (size_t Length : Lengths) {
    const std::vector<uint8_t> Message = RandomBytes(static_cast<uint32_t>(Length), Length);
    const Digest Expected = OpenSslDigest(A(), Message);
    ASSERT_EQ(OneShot(A(), Message), Expected) << Length << " bytes";
    std::vector<std::pair<const uint8_t *, size_t>> Parts;
    for (size_t Offset = 0; Offset < Length;) {
      const size_t Piece = std::min<size_t>(Length - Offset, Generator() % (Length / 3 + 2));
      Parts.push_back({Message.data() + Offset, Piece});
      Offset += Piece;
    }
    ASSERT_EQ(Pieces(A(), Parts), Expected) << Length << " bytes in " << Parts.size() << " pieces";
  }
}

// A length of 0 reads nothing: an address that would fault if read gives the
// digest of the empty message, and an empty Update changes no byte.
TEST_P(HashBehaviour, ZeroLengthReadsNoData) {
  const void *Unreadable = reinterpret_cast<const void *>(uintptr_t{16});
  Digest Out(A().DigestSize);
  ASSERT_EQ(MODULE_ROUTINE(HashData)(Harness.Platform.Services(), A().Id, Unreadable, 0, Out.data()), EFI_SUCCESS);
  EXPECT_EQ(Out, OpenSslDigest(A(), {}));
  ContextStorage Context(A());
  ASSERT_EQ(A().Init(Context.Get()), EFI_SUCCESS);
  const std::vector<uint64_t> Before = Context.Words;
  EXPECT_EQ(A().Update(Context.Get(), Unreadable, 0), EFI_SUCCESS);
  EXPECT_EQ(Context.Words, Before);
}

// A whole block into an empty Buffer is processed at once; the bytes of an
// incomplete block stay in Buffer and MessageLength counts them all.
TEST_P(HashBehaviour, BufferHoldsOnlyTheIncompleteBlock) {
  ContextStorage Context(A());
  ASSERT_EQ(A().Init(Context.Get()), EFI_SUCCESS);
  const std::vector<uint8_t> Message = RandomBytes(3, A().BlockSize + 5);
  ASSERT_EQ(A().Update(Context.Get(), Message.data(), A().BlockSize), EFI_SUCCESS);
  EXPECT_EQ(FieldsOf(A(), Context.Get()).BufferUsed, 0u);
  ASSERT_EQ(A().Update(Context.Get(), Message.data() + A().BlockSize, 5), EFI_SUCCESS);
  const CommonFields Fields = FieldsOf(A(), Context.Get());
  EXPECT_EQ(Fields.BufferUsed, 5u);
  EXPECT_EQ(Fields.MessageLength, A().BlockSize + 5u);
  EXPECT_EQ(std::memcmp(Fields.Buffer, Message.data() + A().BlockSize, 5), 0);
}

// After Final: a second Final gives the same address and digest with
// EFI_SUCCESS, Update is refused with EFI_ALREADY_STARTED and changes no byte
// of the record, and Buffer and MessageLength are clear.
TEST_P(HashBehaviour, FinalisedContextRefusesUpdatesAndRepeatsItsDigest) {
  ContextStorage Context(A());
  ASSERT_EQ(A().Init(Context.Get()), EFI_SUCCESS);
  const std::vector<uint8_t> Message = RandomBytes(5, 3 * A().BlockSize / 2);
  ASSERT_EQ(A().Update(Context.Get(), Message.data(), static_cast<uint32_t>(Message.size())), EFI_SUCCESS);
  UINT8 *First = nullptr;
  ASSERT_EQ(A().Final(Context.Get(), &First), EFI_SUCCESS);
  const Digest Expected = OpenSslDigest(A(), Message);
  ASSERT_EQ(Digest(First, First + A().DigestSize), Expected);

  const CommonFields Fields = FieldsOf(A(), Context.Get());
  EXPECT_EQ(Fields.Status, EFI_ALREADY_STARTED);
  EXPECT_EQ(Fields.MessageLength, 0u);
  EXPECT_EQ(std::vector<uint8_t>(Fields.Buffer, Fields.Buffer + A().BlockSize), std::vector<uint8_t>(A().BlockSize));

  const std::vector<uint64_t> Before = Context.Words;
  EXPECT_EQ(A().Update(Context.Get(), Message.data(), 10), EFI_ALREADY_STARTED);
  EXPECT_EQ(A().Update(Context.Get(), Message.data(), 0), EFI_ALREADY_STARTED);
  EXPECT_EQ(Context.Words, Before);
  UINT8 *Second = nullptr;
  EXPECT_EQ(A().Final(Context.Get(), &Second), EFI_SUCCESS);
  EXPECT_EQ(Second, First);
  EXPECT_EQ(Digest(Second, Second + A().DigestSize), Expected);
  EXPECT_EQ(Context.Words, Before);
}

// Another error in Status is handed back by Update and Final, which change
// nothing; Final then leaves the digest pointer alone.
TEST_P(HashBehaviour, OtherErrorStatusIsReturnedAndNothingChanges) {
  ContextStorage Context(A());
  ASSERT_EQ(A().Init(Context.Get()), EFI_SUCCESS);
  SetStatus(Context.Get(), EFI_DEVICE_ERROR);
  const std::vector<uint64_t> Before = Context.Words;
  const uint8_t Data[3] = {1, 2, 3};
  EXPECT_EQ(A().Update(Context.Get(), Data, 3), EFI_DEVICE_ERROR);
  UINT8 Sentinel = 0;
  UINT8 *Result = &Sentinel;
  EXPECT_EQ(A().Final(Context.Get(), &Result), EFI_DEVICE_ERROR);
  EXPECT_EQ(Result, &Sentinel);
  EXPECT_EQ(Context.Words, Before);
}

// The bit length is the byte count times 8 modulo 2^64, and the length field
// of SHA-512 starts with 8 zero bytes: a context that claims 2^61 + 3 bytes
// with "abc" buffered pads exactly as the 3-byte message "abc" does.
TEST_P(HashBehaviour, BitLengthWrapsModulo2To64) {
  ContextStorage Context(A());
  ASSERT_EQ(A().Init(Context.Get()), EFI_SUCCESS);
  const std::vector<uint8_t> Abc = {'a', 'b', 'c'};
  SetLengthAndBuffer(A(), Context.Get(), (uint64_t{1} << 61) + 3, Abc);
  UINT8 *Result = nullptr;
  ASSERT_EQ(A().Final(Context.Get(), &Result), EFI_SUCCESS);
  EXPECT_EQ(Digest(Result, Result + A().DigestSize), OpenSslDigest(A(), Abc));
}

// HashData takes one context of the algorithm's record size from the pool.
TEST_P(HashBehaviour, HashDataTakesOneContextFromThePool) {
  const std::vector<uint8_t> Message = RandomBytes(9, 1000);
  const size_t BlocksBefore = Harness.Platform.MemoryServices().PoolBlocks().size();
  ASSERT_EQ(OneShot(A(), Message), OpenSslDigest(A(), Message));
  ASSERT_EQ(Harness.Platform.MemoryServices().PoolBlocks().size(), BlocksBefore + 1);
  EXPECT_EQ(Harness.Platform.MemoryServices().PoolBlocks().back().Size, A().ContextSize);
}

// When the pool gives no context, HashData says so and writes no digest.
TEST_P(HashBehaviour, HashDataWithoutPoolMemoryWritesNoDigest) {
  const std::vector<uint8_t> Message = RandomBytes(4, 100);
  for (int Way = 0; Way < 2; Way++) {
    if (Way == 0) {
      Harness.Platform.MemoryServices().SetPoolLimit(0);
    } else {
      Harness.Platform.MemoryServices().SetPoolLimit(UINT64_MAX);
      Harness.Platform.InjectStatus(host::Service::AllocatePool, EFI_OUT_OF_RESOURCES);
    }
    Digest Out(64, 0xA5);
    EXPECT_EQ(MODULE_ROUTINE(HashData)(Harness.Platform.Services(), A().Id, Message.data(), 100, Out.data()),
              EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(Out, Digest(64, 0xA5));
  }
}

std::vector<AlgorithmCase> AllAlgorithmCases() {
  std::vector<AlgorithmCase> Cases;
  for (Variant V : {Variant::Portable, Variant::Ssse3, Variant::ShaExtensions, Variant::Image, Variant::ImageSsse3}) {
    for (const char *Name : {"sha1", "sha256", "sha512"}) {
      if (VariantCovers(V, Name)) {
        Cases.push_back({V, Name});
      }
    }
  }
  return Cases;
}

INSTANTIATE_TEST_SUITE_P(Backends, HashBehaviour, ::testing::ValuesIn(AllAlgorithmCases()),
                         [](const ::testing::TestParamInfo<AlgorithmCase> &Info) {
                           return std::string(VariantName(Info.param.Where)) + "_" + Info.param.Algorithm;
                         });

// ---- HashData's algorithm check, per variant ----------------------------------

class HashDataAlgorithms : public HashFixture, public ::testing::TestWithParam<Variant> {
 protected:
  void SetUp() override { Bind(GetParam()); }
};

// Identifiers other than 1, 2 and 3 (4 pairs with a 16-byte digest elsewhere,
// but no hash here computes one): EFI_UNSUPPORTED, no allocation, Digest kept.
TEST_P(HashDataAlgorithms, UnknownAlgorithmsAreUnsupported) {
  const uint8_t Data[4] = {1, 2, 3, 4};
  for (HASH_ALGORITHM Id : {0u, 4u, 5u, 0xFFFFFFFFu}) {
    Digest Out(64, 0x5A);
    EXPECT_EQ(MODULE_ROUTINE(HashData)(Harness.Platform.Services(), Id, Data, sizeof(Data), Out.data()),
              EFI_UNSUPPORTED)
        << "algorithm " << Id;
    EXPECT_EQ(Out, Digest(64, 0x5A));
  }
  EXPECT_EQ(Harness.Platform.CallCount(host::Service::AllocatePool), 0u);
}

INSTANTIATE_TEST_SUITE_P(Backends, HashDataAlgorithms,
                         ::testing::Values(Variant::Portable, Variant::ShaExtensions, Variant::Image),
                         [](const ::testing::TestParamInfo<Variant> &Info) { return VariantName(Info.param); });

// The host build's switches choose the compression; the image always asks
// CPUID. Kept off the SHA extensions, SHA-256 still takes SSSE3 where CPUID
// offers it (the path the Ssse3 backend tests); only HashForcePlain leaves it.
TEST(ShaExtensionChoice, ForcedPortableAndPlainOverrideCpuid) {
  HashForcePortable = 1;
  EXPECT_FALSE(HashUseShaExtensions());
  EXPECT_EQ(HashUseSsse3(), HashCpuHasSsse3());
  HashForcePlain = 1;
  EXPECT_FALSE(HashUseSsse3());
  HashForcePortable = 0;
  EXPECT_FALSE(HashUseShaExtensions());
  HashForcePlain = 0;
  EXPECT_EQ(HashUseShaExtensions(), HashCpuHasShaExtensions());
  EXPECT_EQ(HashUseSsse3(), HashCpuHasSsse3());
}

// The digests are the same on every path, so only the choice itself shows
// that processors with the SHA extensions take them. QEMU's TCG models have
// none; the board's runs on qemu32 and Nehalem show the other paths in the
// image.
TEST(ShaExtensionChoice, DispatchTakesTheShaExtensionRoutinesWhereTheProcessorHasThem) {
  if (!HashCpuHasShaExtensions()) {
    GTEST_SKIP() << "this processor has no SHA extensions (CPUID leaf 7 EBX bit 29 with SSE4.1): the dispatch "
                    "to them cannot be seen here";
  }
  EXPECT_EQ(Sha1ChosenBlocks(), &Sha1BlocksShaExtensions);
  EXPECT_EQ(Sha256ChosenBlocks(), &Sha256BlocksShaExtensions);
  // Kept off them, SHA-256 takes SSSE3 where the processor has it, and
  // neither hash takes the SHA-extension routine.
  HashForcePortable = 1;
  EXPECT_NE(Sha1ChosenBlocks(), &Sha1BlocksShaExtensions);
  EXPECT_EQ(Sha256ChosenBlocks() == &Sha256BlocksSsse3, HashCpuHasSsse3() != 0);
  HashForcePlain = 1;
  EXPECT_NE(Sha256ChosenBlocks(), &Sha256BlocksSsse3);
  EXPECT_NE(Sha256ChosenBlocks(), &Sha256BlocksShaExtensions);
  HashForcePortable = 0;
  HashForcePlain = 0;
}

}  // namespace
}  // namespace hash_test
