// CapsuleAuthenticate on the host library and on the real image: the framing
// of volume and trailer at the sizes that matter, a byte changed in each
// region of a signed capsule, the key policy read again at each key (its
// cases are in KeyPolicyTest.cpp), the key provider's faults and the indexes
// it was asked for, keys shorter than 256 bytes, the hash taken once and its
// failure, and the pool failing at each of its blocks. Every buffer ends
// where an unreadable page begins, so that a read past its end faults.
#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>

#include "AuthenticateTestSupport.h"

namespace capsule_test {
namespace {

using Member = host::KeyProviderCall::Member;

// The key provider's GUID in its registry form: the one test that installs a
// provider of its own installs it under this, not under support/'s constant.
const EFI_GUID kProviderName = host::GuidFromString("08A0A8A0-E581-4BDF-B813-ED59116423DC");

// How a capsule is handed over: bare, behind the gathered capsule's header,
// or behind a header whose size field is wrong (it is not consulted).
enum class Header { None, Record, RecordWithWrongSize };
const Header kHeaders[] = {Header::None, Header::Record, Header::RecordWithWrongSize};
const char *HeaderName(Header H) {
  return H == Header::None ? "bare" : H == Header::Record ? "behind CapD" : "behind CapD with a wrong size";
}
std::vector<uint8_t> Framed(const std::vector<uint8_t> &Capsule, Header H) {
  if (H == Header::None) {
    return Capsule;
  }
  std::vector<uint8_t> Bytes = WithRecordHeader(Capsule);
  if (H == Header::RecordWithWrongSize) {
    std::memset(&Bytes[4], 0xFF, 4);
  }
  return Bytes;
}

class Authenticate : public ::testing::TestWithParam<Module>, public AuthenticateEnv {
 protected:
  void SetUp() override { StartOn(GetParam()); }
};

// Size = FvLength + Delta, the bytes of the signed capsule cut or extended
// with 0xEE, and FvLength rewritten when given.
struct FramingCase {
  const char *Name;
  int64_t Delta;
  std::optional<uint64_t> FvLength;
  EFI_STATUS Expected;
};

TEST_P(Authenticate, SizesAroundTheVolumeLengthWithAndWithoutTheHeader) {
  constexpr uint64_t L = kVolumeBytes;
  constexpr uint64_t Upper = 1ull << 32;
  const FramingCase Cases[] = {
      {"volume alone", 0, std::nullopt, EFI_INVALID_PARAMETER},
      {"one byte behind the volume", 1, std::nullopt, EFI_VOLUME_CORRUPTED},
      {"trailer one byte short", kTrailerBytes - 1, std::nullopt, EFI_VOLUME_CORRUPTED},
      {"volume and trailer", kTrailerBytes, std::nullopt, EFI_SUCCESS},
      {"trailer and one more byte", kTrailerBytes + 1, std::nullopt, EFI_VOLUME_CORRUPTED},
      // Compared in 32 bits, these would pass for a volume and trailer, or for a volume alone.
      {"FvLength with its upper half set", kTrailerBytes, L + Upper, EFI_VOLUME_CORRUPTED},
      {"FvLength's low half the whole size", kTrailerBytes, L + kTrailerBytes + Upper, EFI_VOLUME_CORRUPTED},
      // Size - 544 wraps when the size is below the trailer's.
      {"size below a trailer, FvLength its 32-bit wrap", 100 - static_cast<int64_t>(L),
       static_cast<uint32_t>(100 - kTrailerBytes), EFI_VOLUME_CORRUPTED},
      {"size below a trailer, FvLength its 64-bit wrap", 100 - static_cast<int64_t>(L), 100 - uint64_t{kTrailerBytes},
       EFI_VOLUME_CORRUPTED},
  };
  ServeKeys({Modulus(0)});
  for (const FramingCase &Case : Cases) {
    std::vector<uint8_t> Capsule = Signed(0);
    Capsule.resize(static_cast<size_t>(static_cast<int64_t>(L) + Case.Delta), 0xEE);
    if (Case.FvLength) {
      std::memcpy(&Capsule[kFvLengthOffset], &*Case.FvLength, 8);
    }
    for (Header H : kHeaders) {
      const std::string What = std::string(Case.Name) + ", " + HeaderName(H);
      if (Case.Expected == EFI_SUCCESS) {
        EXPECT_EQ(host::StatusName(Check(Framed(Capsule, H))), "EFI_SUCCESS") << What;
      } else {
        ExpectRefusedUntouched(Framed(Capsule, H), Case.Expected, What);
      }
    }
  }
}

TEST_P(Authenticate, BuffersTooSmallForTheLengthFieldAreCorruptWithoutReadingPastThem) {
  const std::vector<uint8_t> Volume = Signed(0);
  const std::vector<uint8_t> Record = WithRecordHeader(Volume);
  // Bare: every size up to the last byte of FvLength less one. Behind "CapD":
  // the header cut anywhere (down to no byte at all), then header and volume
  // up to FvLength's last byte less one.
  for (uint32_t Size = 0; Size < kFvLengthOffset + 8; Size++) {
    ExpectRefusedUntouched(std::vector<uint8_t>(Volume.begin(), Volume.begin() + Size), EFI_VOLUME_CORRUPTED,
                           "bare, size " + std::to_string(Size));
  }
  for (uint32_t Size = 0; Size < kRecordHeaderBytes + kFvLengthOffset + 8; Size++) {
    ExpectRefusedUntouched(std::vector<uint8_t>(Record.begin(), Record.begin() + Size), EFI_VOLUME_CORRUPTED,
                           "behind CapD, size " + std::to_string(Size));
  }
  // Forty bytes after the header are enough to read FvLength: one that says
  // 40 is a volume without a trailer.
  std::vector<uint8_t> Smallest(Volume.begin(), Volume.begin() + kFvLengthOffset + 8);
  const uint64_t Forty = 40;
  std::memcpy(&Smallest[kFvLengthOffset], &Forty, 8);
  for (Header H : kHeaders) {
    ExpectRefusedUntouched(Framed(Smallest, H), EFI_INVALID_PARAMETER, std::string("40-byte volume, ") + HeaderName(H));
  }
}

// What changing one byte at an offset of the signed capsule must give.
struct Region {
  const char *Name;
  uint32_t Begin, End;  // offsets in the capsule, End excluded
  EFI_STATUS Expected;
};

TEST_P(Authenticate, ByteChangedInEachRegionOfASignedCapsule) {
  constexpr uint32_t L = kVolumeBytes;
  const Region Regions[] = {
      {"volume before FvLength", 0, kFvLengthOffset, EFI_SECURITY_VIOLATION},
      {"volume after FvLength", kFvLengthOffset + 8, L, EFI_SECURITY_VIOLATION},
      {"trailer start GUID", L, L + 16, EFI_VOLUME_CORRUPTED},
      {"trailer's unread bytes", L + 16, L + 272, EFI_SUCCESS},
      {"signature", L + 272, L + 528, EFI_SECURITY_VIOLATION},
      {"trailer end GUID", L + 528, L + 544, EFI_VOLUME_CORRUPTED},
  };
  ServeKeys({Modulus(0)});
  for (Header H : {Header::None, Header::Record}) {
    ASSERT_EQ(Check(Framed(Signed(0), H)), EFI_SUCCESS) << HeaderName(H);
  }
  for (const Region &R : Regions) {
    // Every byte of the trailer; in the volume its first and last byte and
    // some between.
    std::vector<uint32_t> Offsets;
    for (uint32_t Offset = R.Begin; Offset < R.End; Offset += R.End <= L ? 61 : 1) {
      Offsets.push_back(Offset);
    }
    Offsets.push_back(R.End - 1);
    for (uint32_t Offset : Offsets) {
      std::vector<uint8_t> Capsule = Signed(0);
      Capsule[Offset] ^= 0x01;
      const Header H = Offset % 2 == 0 ? Header::None : Header::Record;
      EXPECT_EQ(host::StatusName(Check(Framed(Capsule, H))), host::StatusName(R.Expected))
          << R.Name << ", offset " << Offset << ", " << HeaderName(H);
    }
  }
}

TEST_P(Authenticate, SizeBelowTheTrailerWithAWrappedLengthIsCorrupt) {
  // Size S < 544 and FvLength = 2^32 + S - 544, the 32-bit value of S - 544:
  // a trailer there would begin 544 - S bytes before the volume and end with
  // the buffer. One is planted just so, so that a size check that wrapped
  // would find both GUIDs in place and go on to hash some 4 GiB.
  constexpr uint32_t S = 100;
  const std::vector<uint8_t> &Capsule = Signed(0);
  const std::vector<uint8_t> Trailer(Capsule.end() - kTrailerBytes, Capsule.end());
  std::vector<uint8_t> Buffer(Trailer.end() - S, Trailer.end());
  const uint64_t Wrapped = static_cast<uint32_t>(S - kTrailerBytes);
  std::memcpy(&Buffer[kFvLengthOffset], &Wrapped, 8);
  std::memcpy(host::PhysicalMemory::At(kGuard - kTrailerBytes), Trailer.data(), kTrailerBytes - S);
  ServeKeys({Modulus(0)});
  ExpectRefusedUntouched(Buffer, EFI_VOLUME_CORRUPTED, "planted trailer before the buffer");
}

// A provider of the test's own, which looks at the receiving buffer as it
// arrives and then fills it with a key that fails.
std::vector<bool> gArrivedCleared;

EMULATOR_ENTRY EFI_STATUS EFIAPI InspectingGetKeySize(EFI_PEI_SERVICES **, const EFI_GUID *, UINT32, VOID *,
                                                      UINT32 *Size) {
  *Size = 256;
  return EFI_SUCCESS;
}

EMULATOR_ENTRY EFI_STATUS EFIAPI InspectingGetKey(EFI_PEI_SERVICES **, const EFI_GUID *, UINT32, VOID *, VOID *Buffer,
                                                  UINT32 *Size) {
  const uint8_t *Bytes = static_cast<const uint8_t *>(Buffer);
  gArrivedCleared.push_back(std::all_of(Bytes, Bytes + 256, [](uint8_t B) { return B == 0; }));
  const std::vector<uint8_t> Failing = Modulus(1);
  std::memcpy(Buffer, Failing.data(), Failing.size());
  *Size = 256;
  return EFI_SUCCESS;
}

TEST_P(Authenticate, ReceivingBufferArrivesClearedAtEveryKey) {
  // Cleared, a provider that reports more bytes than it wrote hands on zeros,
  // never an earlier key or whatever the stack held. The provider is found
  // under its registry GUID.
  gArrivedCleared.clear();
  static KEY_PROVIDER_PPI Ppi = {{}, InspectingGetKey, InspectingGetKeySize};
  static const EFI_PEI_PPI_DESCRIPTOR Descriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                                    &kProviderName, &Ppi};
  ASSERT_EQ(Platform.Ppis().Install(&Descriptor), EFI_SUCCESS);
  EXPECT_EQ(host::StatusName(Check(Signed(0))), "EFI_SECURITY_VIOLATION");
  EXPECT_EQ(gArrivedCleared, (std::vector<bool>{true, true}));
}

TEST_P(Authenticate, EmptyVolumeIsHashedAsNoBytes) {
  // FvLength 0: the trailer begins with the buffer, and the length field lies
  // in its unread bytes. The signature is over the empty message.
  const host::SigningKey &Key = CachedKey(0);
  const uint8_t Nothing = 0;
  std::vector<uint8_t> Trailer = host::BuildSignatureTrailer(Key.Sign(&Nothing, 0), Key.ModulusLittleEndian());
  std::memset(&Trailer[kFvLengthOffset], 0, 8);
  ServeKeys({Modulus(0)});
  EXPECT_EQ(host::StatusName(Check(Trailer)), "EFI_SUCCESS");
  EXPECT_EQ(host::StatusName(Check(WithRecordHeader(Trailer))), "EFI_SUCCESS");
}

TEST_P(Authenticate, PolicyIsReadAgainBeforeEachKey) {
  // The policy HOB appears once key 0 has been tried: key 1 is then refused.
  uint32_t HobListCalls = 0;
  Platform.SetCallObserver([&](host::Service Which) {
    if (Which == host::Service::GetHobList && ++HobListCalls == 2) {
      Platform.Hobs().AddGuidHob(kPolicyName, {1});
    }
  });
  ServeKeys({Modulus(0), Modulus(1)});
  EXPECT_EQ(host::StatusName(Check(Signed(1))), "EFI_SECURITY_VIOLATION");
  EXPECT_EQ(Asked(), (std::vector<uint32_t>{0}));
  EXPECT_EQ(HobListCalls, 2u);
}

// One call to the provider as a case expects it.
struct ExpectedCall {
  Member Which;
  uint32_t Index;
  uint32_t SizeIn;
};

struct ProviderCase {
  const char *Name;
  std::function<void(host::EmulatedKeyProviderPpi &)> Serve;  // the signature is key 0's
  EFI_STATUS Expected;
  std::vector<ExpectedCall> Calls;
};

using Provider = AuthenticateTable<ProviderCase>;

TEST_P(Provider, FaultsEndTheSearchAndOnlyAllowedKeysAreAsked) {
  const ProviderCase &Case = Param();
  Case.Serve(Keys());
  EXPECT_EQ(host::StatusName(Check(Signed(0))), host::StatusName(Case.Expected));
  const std::vector<host::KeyProviderCall> &Calls = Keys().Calls();
  ASSERT_EQ(Calls.size(), Case.Calls.size());
  for (size_t I = 0; I < Calls.size(); I++) {
    SCOPED_TRACE("call " + std::to_string(I));
    EXPECT_EQ(Calls[I].Which == Member::GetKey ? "GetKey" : "GetKeySize",
              Case.Calls[I].Which == Member::GetKey ? "GetKey" : "GetKeySize");
    EXPECT_EQ(Calls[I].KeyIndex, Case.Calls[I].Index);
    EXPECT_EQ(Calls[I].SizeIn, Case.Calls[I].SizeIn);
    EXPECT_EQ(host::GuidToString(Calls[I].Namespace), host::GuidToString(kNamespace));
    EXPECT_TRUE(Calls[I].ReservedNull);
  }
}

const ExpectedCall Size0{Member::GetKeySize, 0, 256}, Get0{Member::GetKey, 0, 256};
const ExpectedCall Size1{Member::GetKeySize, 1, 256}, Get1{Member::GetKey, 1, 256};

INSTANTIATE_TEST_SUITE_P(Cases, Provider,
                         ::testing::Combine(BothModules(),
                                            ::testing::Values(ProviderCase{"Key0Verifies",
                                                                           [](host::EmulatedKeyProviderPpi &K) {
                                                                             K.SetKey(0, Modulus(0));
                                                                           },
                                                                           EFI_SUCCESS,
                                                                           {Size0, Get0}},
                                                              ProviderCase{"Key1VerifiesAfterKey0Fails",
                                                                           [](host::EmulatedKeyProviderPpi &K) {
                                                                             K.SetKey(0, Modulus(1));
                                                                             K.SetKey(1, Modulus(0));
                                                                           },
                                                                           EFI_SUCCESS,
                                                                           {Size0, Get0, Size1, Get1}},
                                                              ProviderCase{"TwoFailingKeysAndKey2NeverAsked",
                                                                           [](host::EmulatedKeyProviderPpi &K) {
                                                                             K.SetKey(0, Modulus(1));
                                                                             K.SetKey(1, Modulus(2));
                                                                             K.SetKey(2, Modulus(0));
                                                                           },
                                                                           EFI_SECURITY_VIOLATION,
                                                                           {Size0, Get0, Size1, Get1}},
                                                              ProviderCase{"Key1MissingAfterKey0Fails",
                                                                           [](host::EmulatedKeyProviderPpi &K) {
                                                                             K.SetKey(0, Modulus(1));
                                                                           },
                                                                           EFI_SECURITY_VIOLATION,
                                                                           {Size0, Get0, Size1}},
                                                              ProviderCase{"Key0MissingKey1NeverAsked",
                                                                           [](host::EmulatedKeyProviderPpi &K) {
                                                                             K.SetKey(1, Modulus(0));
                                                                           },
                                                                           EFI_SECURITY_VIOLATION,
                                                                           {Size0}},
                                                              ProviderCase{"GetKeyFailsForKey0Key1NeverAsked",
                                                                           [](host::EmulatedKeyProviderPpi &K) {
                                                                             K.SetKey(0, Modulus(0));
                                                                             K.SetFault(0, host::KeyFault::GetKeyFails);
                                                                             K.SetKey(1, Modulus(0));
                                                                           },
                                                                           EFI_SECURITY_VIOLATION,
                                                                           {Size0, Get0}},
                                                              ProviderCase{"GetKeySizeReports257GetKeyNotCalled",
                                                                           [](host::EmulatedKeyProviderPpi &K) {
                                                                             K.SetKey(0, Modulus(0));
                                                                             K.SetFault(0, host::KeyFault::ReportedSize,
                                                                                        257);
                                                                             K.SetKey(1, Modulus(0));
                                                                           },
                                                                           EFI_SECURITY_VIOLATION,
                                                                           {Size0}},
                                                              ProviderCase{"GetKeySizeReports256",
                                                                           [](host::EmulatedKeyProviderPpi &K) {
                                                                             K.SetKey(0, Modulus(0));
                                                                             K.SetFault(0, host::KeyFault::ReportedSize,
                                                                                        256);
                                                                           },
                                                                           EFI_SUCCESS,
                                                                           {Size0, Get0}},
                                                              ProviderCase{"GetKeyReturns257",
                                                                           [](host::EmulatedKeyProviderPpi &K) {
                                                                             K.SetKey(0, Modulus(0));
                                                                             K.SetFault(
                                                                                 0, host::KeyFault::GetKeyReturnsSize,
                                                                                 257);
                                                                             K.SetKey(1, Modulus(0));
                                                                           },
                                                                           EFI_SECURITY_VIOLATION,
                                                                           {Size0, Get0}},
                                                              // A key of no bytes is the modulus 0, which
                                                              // verifies nothing; the search goes on.
                                                              ProviderCase{
                                                                  "EmptyKey0ThenKey1",
                                                                  [](host::EmulatedKeyProviderPpi &K) {
                                                                    K.SetKey(0, {});
                                                                    K.SetKey(1, Modulus(0));
                                                                  },
                                                                  EFI_SUCCESS,
                                                                  {Size0, {Member::GetKey, 0, 0}, Size1, Get1}},
                                                              // GetKey is offered the size GetKeySize reported.
                                                              ProviderCase{
                                                                  "ShortKeyOffersItsOwnSize",
                                                                  [](host::EmulatedKeyProviderPpi &K) {
                                                                    std::vector<uint8_t> Short = Modulus(0);
                                                                    Short.resize(100);
                                                                    K.SetKey(0, Short);
                                                                    K.SetKey(1, Modulus(0));
                                                                  },
                                                                  EFI_SUCCESS,
                                                                  {Size0, {Member::GetKey, 0, 100}, Size1, Get1}})),
                         TableCaseName<ProviderCase>);

TEST_P(Authenticate, NoKeyProviderIsASecurityViolation) {
  EXPECT_EQ(host::StatusName(Check(Signed(0))), "EFI_SECURITY_VIOLATION");
  EXPECT_EQ(Platform.CallCount(host::Service::LocatePpi), 1u);
}

TEST_P(Authenticate, FailingLocatePpiIsASecurityViolation) {
  ServeKeys({Modulus(0)});
  Platform.InjectStatus(host::Service::LocatePpi, EFI_DEVICE_ERROR);
  EXPECT_EQ(host::StatusName(Check(Signed(0))), "EFI_SECURITY_VIOLATION");
  EXPECT_TRUE(Asked().empty());
}

// Key 0 is the signer's modulus with its lowest byte changed (still odd): it
// fails, but leaves the signer's high bytes in the key record and, where the
// receiving buffer is reused, on the stack. Key 1 is the signer's modulus cut
// to its low bytes: it verifies only if those high bytes leaked into it.
std::vector<uint8_t> NearlyTheSigner() {
  std::vector<uint8_t> Key = Modulus(0);
  Key[0] ^= 0x02;
  return Key;
}
std::vector<uint8_t> SignerCutTo(size_t Bytes) {
  std::vector<uint8_t> Key = Modulus(0);
  Key.resize(Bytes);
  return Key;
}

struct ShortKeyCase {
  const char *Name;
  size_t Bytes;        // key 1: the signer's modulus cut to this many low bytes
  bool ReportedAs256;  // GetKey writes those bytes but says it wrote 256
  EFI_STATUS Expected;
};

using ShortKey = AuthenticateTable<ShortKeyCase>;

TEST_P(ShortKey, IsZeroExtendedNeverCompletedByTheKeyBefore) {
  const ShortKeyCase &Case = Param();
  Keys().SetKey(0, NearlyTheSigner());
  Keys().SetKey(1, SignerCutTo(Case.Bytes));
  if (Case.ReportedAs256) {
    Keys().SetFault(1, host::KeyFault::GetKeyReturnsSize, 256);
  }
  EXPECT_EQ(host::StatusName(Check(Signed(0))), host::StatusName(Case.Expected));
  EXPECT_EQ(Asked(), (std::vector<uint32_t>{0, 1}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShortKey,
    ::testing::Combine(BothModules(), ::testing::Values(
                                          // The whole signer as key 1: the set-up does verify.
                                          ShortKeyCase{"WholeKey", 256, false, EFI_SUCCESS},
                                          ShortKeyCase{"Cut255", 255, false, EFI_SECURITY_VIOLATION},
                                          ShortKeyCase{"Cut128", 128, false, EFI_SECURITY_VIOLATION},
                                          ShortKeyCase{"Cut1", 1, false, EFI_SECURITY_VIOLATION},
                                          ShortKeyCase{"Cut255ReportedAs256", 255, true, EFI_SECURITY_VIOLATION},
                                          ShortKeyCase{"Cut128ReportedAs256", 128, true, EFI_SECURITY_VIOLATION})),
    TableCaseName<ShortKeyCase>);

TEST_P(Authenticate, PoolFailureAtEachBlock) {
  // A clean run first, with key 0 failing so that every kind of block is
  // taken: the digest, the hash context, the key record, the verifier's.
  ServeKeys({Modulus(1), Modulus(0)});
  ASSERT_EQ(Check(Signed(0)), EFI_SUCCESS);
  const std::vector<host::PoolBlock> Blocks = Platform.MemoryServices().PoolBlocks();
  ASSERT_GE(Blocks.size(), 3u);
  ASSERT_EQ(Blocks[0].Size, 32u);  // the digest comes first, before hashing
  size_t Record = 0;
  for (size_t I = 1; I < Blocks.size() && Record == 0; I++) {
    Record = Blocks[I].Size == kKeyRecordBytes ? I : 0;
  }
  ASSERT_NE(Record, 0u) << "no pool block holds the key record";

  for (EFI_STATUS Failure : {EFI_OUT_OF_RESOURCES, EFI_DEVICE_ERROR}) {
    for (size_t Index = 0; Index < Blocks.size(); Index++) {
      const std::string What = host::StatusName(Failure) + " at pool block " + std::to_string(Index);
      const uint32_t PoolCalls = Platform.CallCount(host::Service::AllocatePool);
      const size_t ProviderCalls = Keys().Calls().size();
      Platform.InjectStatus(host::Service::AllocatePool, Failure, static_cast<uint32_t>(Index));
      const EFI_STATUS Status = Check(Signed(0));
      Platform.ClearFaults();
      EXPECT_NE(Status, EFI_SUCCESS) << What;
      if (Index == 0 || Index == Record) {
        // The service's own blocks: refused at once, whatever the pool said.
        EXPECT_EQ(host::StatusName(Status), "EFI_OUT_OF_RESOURCES") << What;
        EXPECT_EQ(Platform.CallCount(host::Service::AllocatePool), PoolCalls + Index + 1) << What;
        EXPECT_EQ(Keys().Calls().size(), ProviderCalls) << What;
      }
    }
  }
}

TEST_P(Authenticate, HashFailureIsReturnedBeforeAnyPolicyOrKeyIsSought) {
  // The pool refuses the hash context, the block after the digest: HashData's
  // status is the call's, and nothing that follows the hash is begun.
  ServeKeys({Modulus(0)});
  Platform.InjectStatus(host::Service::AllocatePool, EFI_OUT_OF_RESOURCES, 1);
  EXPECT_EQ(host::StatusName(Check(Signed(0))), "EFI_OUT_OF_RESOURCES");
  EXPECT_EQ(Platform.CallCount(host::Service::AllocatePool), 2u);
  ASSERT_EQ(Platform.MemoryServices().PoolBlocks().size(), 1u);
  EXPECT_EQ(Platform.MemoryServices().PoolBlocks()[0].Size, 32u) << "only the digest";
  EXPECT_EQ(Platform.CallCount(host::Service::GetHobList), 0u);
  EXPECT_EQ(Platform.CallCount(host::Service::LocatePpi), 0u);
  EXPECT_TRUE(Keys().Calls().empty());
}

TEST_P(Authenticate, VolumeIsHashedOnceWhateverTheNumberOfKeysTried) {
  // Key 0 fails and key 1 verifies: two keys tried, one hash context taken.
  constexpr uint32_t kHashContextBytes = 120;  // SHA256_CONTEXT
  ServeKeys({Modulus(1), Modulus(0)});
  ASSERT_EQ(host::StatusName(Check(Signed(0))), "EFI_SUCCESS");
  ASSERT_EQ(Asked(), (std::vector<uint32_t>{0, 1}));
  const std::vector<host::PoolBlock> &Blocks = Platform.MemoryServices().PoolBlocks();
  EXPECT_EQ(
      std::count_if(Blocks.begin(), Blocks.end(), [](const host::PoolBlock &B) { return B.Size == kHashContextBytes; }),
      1);
}

TEST_P(Authenticate, EmptyPoolStopsBeforeHashing) {
  ServeKeys({Modulus(0)});
  Platform.MemoryServices().SetPoolLimit(0);
  EXPECT_EQ(host::StatusName(Check(Signed(0))), "EFI_OUT_OF_RESOURCES");
  EXPECT_EQ(Platform.CallCount(host::Service::AllocatePool), 1u);
  EXPECT_TRUE(Asked().empty());
}

INSTANTIATE_TEST_SUITE_P(Backends, Authenticate, BothModules(), ModuleTestName);

}  // namespace
}  // namespace capsule_test
