// CapsuleAuthenticate on hostile buffers, keys and HOB lists. The input gives
// the HOB list GetHobList hands over (HOBs of any type and length in front of
// the policy HOB, named with the policy GUID or not, or no list at all), the
// two keys the provider serves (their bytes, or a fault) and the buffer
// itself: sizes, FvLength, GUIDs, the "CapD" header, all as bytes. The buffer
// and the HOB list each end exactly where an unreadable page begins, so that
// a read past either faults. The module's verdict must equal the plain
// reference: the framing rules' status, or, for a buffer they let through,
// EFI_SUCCESS exactly when OpenSSL finds that a key the search reaches
// verifies the signature, with the provider asked for exactly those keys.
// Key 1 may be reached only when there is no list to read, the walk ends
// cleanly with no policy HOB, or the first policy HOB has PrimaryKeyOnly 0.
//
// Input layout (missing bytes read as 0):
//   0      bits 0-1 the last HOB before the end HOB: none / policy HOB with
//          PrimaryKeyOnly 0 / with 1 / without data; bit 2 GetHobList fails;
//          bits 3-6 the count N of HOBs described next, in front of it;
//          bit 7 GetHobList succeeds with no list
//   1..3N  each HOB in three bytes: its kind (bits 0-1: a GUID HOB named the
//          policy GUID, one named another, an end HOB, a HOB of type
//          1 + bits 2-7), its length (below 0xC0: 8 x (byte mod 32); from
//          0xC0: byte - 0xC0, mostly no multiple of 8) and the byte that
//          fills it from offset 24 (a GUID HOB's PrimaryKeyOnly)
//   then 2 how key 0 and key 1 are served: bits 0-2 the fault (below),
//          bits 3-7 a size offset for the faults that report a size
//   then 4 the lengths of key 0 and key 1 (16-bit, taken modulo 257)
//   ...    key 0's bytes, key 1's bytes (least significant first), then the
//          buffer, to the end of the input
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Platform/Generic/Pei/Capsule/CapsuleServices.h"
#include "common/SignedCapsule.h"
#include "host/platform/EmulatedKeyProviderPpi.h"
#include "host/platform/Platform.h"

namespace {

constexpr uint32_t kArena = 0x10000000;  // below 512 MiB, clear of the sanitizer's shadow
constexpr uint32_t kArenaBytes = 0x100000;
constexpr uint32_t kGuard = kArena + kArenaBytes;  // the unreadable page behind the buffer
constexpr uint32_t kHobArena = 0x10200000;
constexpr uint32_t kHobArenaBytes = 0x2000;                 // 15 HOBs of at most 248 bytes, the policy HOB, the end HOB
constexpr uint32_t kHobGuard = kHobArena + kHobArenaBytes;  // the unreadable page behind the HOB list
constexpr uint32_t kKeyBytes = 256;
constexpr uint32_t kTrailerBytes = 544;
constexpr uint32_t kSignatureOffset = 272;

const EFI_GUID kPolicyName = host::GuidFromString("E3CC8EC6-81C1-4271-ACBC-DB65086E8DC8");
// A near miss: the policy GUID with its last byte changed.
const EFI_GUID kOtherName = host::GuidFromString("E3CC8EC6-81C1-4271-ACBC-DB65086E8DC9");

enum Fault : uint8_t {
  kServed,
  kMissing,
  kReportedSize,  // GetKeySize reports 240 + offset (up to 271)
  kGetKeyFails,
  kGetKeyReturnsSize,  // GetKey reports 240 + offset
  kFaultKinds,
};

struct KeySpec {
  Fault Kind = kServed;
  uint32_t Value = 0;
  std::vector<uint8_t> Bytes;
};

// What GetHobList answers.
enum class HobListAnswer { List, Fails, Null };

struct Input {
  HobListAnswer Answer = HobListAnswer::List;
  std::vector<uint8_t> HobList;  // ends with the end HOB
  KeySpec Keys[2];
  std::vector<uint8_t> Buffer;
};

// Appends a HOB of Type whose header says Length, its GUID Name (for a GUID
// HOB) and Fill from offset 24, cut to the bytes the walk steps over: its
// length where that is a whole number of 8-byte units, else that rounded up
// (a walk that stops at it reads no further, one that does not lands beyond).
void AppendHob(std::vector<uint8_t> &List, uint16_t Type, uint16_t Length, const EFI_GUID *Name, uint8_t Fill) {
  const size_t Step = Length >= 8 && Length % 8 == 0 ? Length : std::max<size_t>(8, (Length + 7u) & ~7u);
  std::vector<uint8_t> Hob(std::max<size_t>(Step, 25), Fill);
  std::memcpy(&Hob[0], &Type, 2);
  std::memcpy(&Hob[2], &Length, 2);
  std::memset(&Hob[4], 0, 4);
  if (Name != nullptr) {
    std::memcpy(&Hob[8], Name, sizeof(*Name));
  }
  List.insert(List.end(), Hob.begin(), Hob.begin() + Step);
}

Input Parse(const uint8_t *Data, size_t Size) {
  size_t At = 0;
  auto Byte = [&]() -> uint8_t { return At < Size ? Data[At++] : 0; };
  Input In;
  const uint8_t List = Byte();
  In.Answer = List & 4 ? HobListAnswer::Fails : List & 0x80 ? HobListAnswer::Null : HobListAnswer::List;
  for (uint32_t Count = (List >> 3) & 15; Count > 0; Count--) {
    const uint8_t Kind = Byte(), LengthByte = Byte(), Fill = Byte();
    const uint16_t Length = LengthByte < 0xC0 ? 8 * (LengthByte % 32) : LengthByte - 0xC0;
    switch (Kind & 3) {
      case 0:
        AppendHob(In.HobList, EFI_HOB_TYPE_GUID_EXTENSION, Length, &kPolicyName, Fill);
        break;
      case 1:
        AppendHob(In.HobList, EFI_HOB_TYPE_GUID_EXTENSION, Length, &kOtherName, Fill);
        break;
      case 2:
        AppendHob(In.HobList, EFI_HOB_TYPE_END_OF_HOB_LIST, Length, nullptr, Fill);
        break;
      default:
        AppendHob(In.HobList, static_cast<uint16_t>(1 + (Kind >> 2)), Length, nullptr, Fill);
        break;
    }
  }
  switch (List & 3) {
    case 1:
    case 2:
      AppendHob(In.HobList, EFI_HOB_TYPE_GUID_EXTENSION, 32, &kPolicyName, (List & 3) == 2 ? 1 : 0);
      break;
    case 3:
      AppendHob(In.HobList, EFI_HOB_TYPE_GUID_EXTENSION, 24, &kPolicyName, 0);  // no byte to say "both keys"
      break;
  }
  AppendHob(In.HobList, EFI_HOB_TYPE_END_OF_HOB_LIST, 8, nullptr, 0);
  for (KeySpec &K : In.Keys) {
    const uint8_t Mode = Byte();
    K.Kind = static_cast<Fault>((Mode & 7) % kFaultKinds);
    K.Value = 240 + (Mode >> 3);
  }
  uint32_t Lengths[2];
  for (uint32_t &Length : Lengths) {
    const uint32_t Low = Byte();
    Length = (Low | (static_cast<uint32_t>(Byte()) << 8)) % (kKeyBytes + 1);
  }
  for (int I = 0; I < 2; I++) {
    const size_t Take = std::min<size_t>(Lengths[I], At < Size ? Size - At : 0);
    In.Keys[I].Bytes.assign(Data + At, Data + At + Take);
    At += Take;
  }
  In.Buffer.assign(Data + At, Data + Size);
  if (In.Buffer.size() > kArenaBytes) {
    In.Buffer.resize(kArenaBytes);
  }
  return In;
}

// The highest key index the list allows, walked by the rules written out
// plainly: no list to read, or a clean end with no policy HOB, allows key 1;
// the first policy HOB decides by its first data byte (none: key 0 only); a
// HOB whose length is below 8 or no multiple of 8 makes the list malformed,
// key 0 only. GUID HOBs shorter than 24 bytes carry no name and are passed.
uint32_t ReferenceHighestKey(HobListAnswer Answer, const std::vector<uint8_t> &List) {
  if (Answer != HobListAnswer::List) {
    return 1;
  }
  for (size_t At = 0;;) {
    if (At + 8 > List.size()) {
      std::fprintf(stderr, "authenticate-fuzz: the reference walked past its own list\n");
      std::abort();
    }
    uint16_t Type, Length;
    std::memcpy(&Type, &List[At], 2);
    std::memcpy(&Length, &List[At + 2], 2);
    if (Type == EFI_HOB_TYPE_END_OF_HOB_LIST) {
      return 1;
    }
    if (Length < 8 || Length % 8 != 0) {
      return 0;
    }
    if (Type == EFI_HOB_TYPE_GUID_EXTENSION && Length >= 24 && std::memcmp(&List[At + 8], &kPolicyName, 16) == 0) {
      return Length > 24 && List[At + 24] == 0 ? 1 : 0;
    }
    At += Length;
  }
}

uint32_t gHobListCalls = 0;
const Input *gInput = nullptr;

// GetHobList as the input says; the list lies in the HOB arena.
EFI_STATUS EFIAPI FuzzGetHobList(EFI_PEI_SERVICES **, VOID **HobList) {
  gHobListCalls++;
  if (gInput->Answer == HobListAnswer::Fails) {
    return EFI_DEVICE_ERROR;
  }
  *HobList =
      gInput->Answer == HobListAnswer::Null ? nullptr : host::PhysicalMemory::At(kHobGuard - gInput->HobList.size());
  return EFI_SUCCESS;
}

// The key the module ends up with for K, zero-extended to 256 bytes, or
// false when the emulated provider cannot supply it: its GetKeySize and
// GetKey answer as host::EmulatedKeyProviderPpi does for these faults.
bool Fetched(const KeySpec &K, std::vector<uint8_t> *Key) {
  const uint32_t Length = static_cast<uint32_t>(K.Bytes.size());
  if (K.Kind == kMissing || K.Kind == kGetKeyFails) {
    return false;
  }
  const uint32_t Offered = K.Kind == kReportedSize ? K.Value : Length;
  if (Offered > kKeyBytes || Offered < Length) {  // refused, or GetKey's buffer too small for the key
    return false;
  }
  const uint32_t Returned = K.Kind == kGetKeyReturnsSize ? K.Value : Length;
  if (Returned > kKeyBytes) {
    return false;
  }
  // The module takes the Returned bytes of its receiving buffer, which holds
  // the key and zeros behind it.
  *Key = K.Bytes;
  Key->resize(Returned, 0);
  Key->resize(kKeyBytes, 0);
  return true;
}

// OpenSSL's verdict on the signature (256 bytes, least significant first)
// over Volume under the modulus Key (least significant first) and e = 65537:
// s below an odd modulus, and s^e mod n the EMSA-PKCS1-v1_5 encoding of the
// volume's SHA-256 digest. An even or zero modulus verifies nothing.
bool OpenSslVerifies(const std::vector<uint8_t> &Key, const uint8_t *Volume, size_t VolumeBytes,
                     const uint8_t *Signature) {
  static const uint8_t kSha256Prefix[] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                          0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
  std::vector<uint8_t> Expected(kKeyBytes, 0xFF);
  Expected[0] = 0x00;
  Expected[1] = 0x01;
  const size_t DigestAt = kKeyBytes - 32;
  const size_t PrefixAt = DigestAt - sizeof(kSha256Prefix);
  Expected[PrefixAt - 1] = 0x00;
  std::memcpy(&Expected[PrefixAt], kSha256Prefix, sizeof(kSha256Prefix));
  unsigned int DigestBytes = 0;
  if (EVP_Digest(Volume, VolumeBytes, &Expected[DigestAt], &DigestBytes, EVP_sha256(), nullptr) != 1) {
    std::abort();
  }

  std::vector<uint8_t> N(Key.rbegin(), Key.rend());
  std::vector<uint8_t> S(Signature, Signature + kKeyBytes);
  std::reverse(S.begin(), S.end());
  BIGNUM *Modulus = BN_bin2bn(N.data(), static_cast<int>(N.size()), nullptr);
  BIGNUM *Value = BN_bin2bn(S.data(), static_cast<int>(S.size()), nullptr);
  BIGNUM *Exponent = BN_new();
  BIGNUM *Result = BN_new();
  BN_CTX *Context = BN_CTX_new();
  BN_set_word(Exponent, 65537);
  bool Verifies = false;
  if (BN_is_odd(Modulus) && BN_cmp(Value, Modulus) < 0) {
    if (BN_mod_exp(Result, Value, Exponent, Modulus, Context) != 1) {
      std::abort();
    }
    std::vector<uint8_t> Block(kKeyBytes);
    BN_bn2binpad(Result, Block.data(), static_cast<int>(Block.size()));
    Verifies = Block == Expected;
  }
  BN_CTX_free(Context);
  BN_free(Result);
  BN_free(Exponent);
  BN_free(Value);
  BN_free(Modulus);
  return Verifies;
}

[[noreturn]] void Disagree(const std::string &What) {
  std::fprintf(stderr, "authenticate-fuzz: %s\n", What.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  const Input In = Parse(Data, Size);

  // A platform per input: every verification takes pool that is never given back.
  host::Platform Platform;
  std::string Error;
  if (!Platform.Memory().MapUser(kArena, kArenaBytes + host::kPageSize, &Error) ||
      !Platform.Memory().Protect(kGuard, host::kPageSize, PROT_NONE, &Error) ||
      !Platform.Memory().MapUser(kHobArena, kHobArenaBytes + host::kPageSize, &Error) ||
      !Platform.Memory().Protect(kHobGuard, host::kPageSize, PROT_NONE, &Error)) {
    Disagree(Error);
  }
  if (In.HobList.size() > kHobArenaBytes) {
    Disagree("a HOB list of " + std::to_string(In.HobList.size()) + " bytes does not fit its arena");
  }
  std::memcpy(host::PhysicalMemory::At(kHobGuard - In.HobList.size()), In.HobList.data(), In.HobList.size());
  gInput = &In;
  gHobListCalls = 0;
  (*Platform.Services())->GetHobList = FuzzGetHobList;

  host::EmulatedKeyProviderPpi Provider(Platform);
  for (uint32_t I = 0; I < 2; I++) {
    const KeySpec &K = In.Keys[I];
    if (K.Kind == kMissing) {
      continue;
    }
    Provider.SetKey(I, K.Bytes);
    if (K.Kind == kReportedSize) {
      Provider.SetFault(I, host::KeyFault::ReportedSize, K.Value);
    } else if (K.Kind == kGetKeyFails) {
      Provider.SetFault(I, host::KeyFault::GetKeyFails);
    } else if (K.Kind == kGetKeyReturnsSize) {
      Provider.SetFault(I, host::KeyFault::GetKeyReturnsSize, K.Value);
    }
  }
  const uint32_t Highest = ReferenceHighestKey(In.Answer, In.HobList);

  uint8_t *Buffer = host::PhysicalMemory::At(kGuard - In.Buffer.size());
  if (!In.Buffer.empty()) {
    std::memcpy(Buffer, In.Buffer.data(), In.Buffer.size());
  }
  const uint32_t BufferBytes = static_cast<uint32_t>(In.Buffer.size());
  const EFI_STATUS Got = CapsuleAuthenticate(Platform.Services(), Buffer, BufferBytes);

  // The reference, on the bytes as they were given.
  const capsule_test::FramingVerdict Framing = capsule_test::ReferenceFraming(In.Buffer.data(), BufferBytes);
  EFI_STATUS Expected = EFI_VOLUME_CORRUPTED;
  std::vector<uint32_t> Asked;
  if (Framing.Kind == capsule_test::Framing::NoTrailer) {
    Expected = EFI_INVALID_PARAMETER;
  } else if (Framing.Kind == capsule_test::Framing::Good) {
    Expected = EFI_SECURITY_VIOLATION;
    const uint8_t *Volume = In.Buffer.data() + Framing.VolumeOffset;
    const uint8_t *Signature = Volume + Framing.VolumeBytes + kSignatureOffset;
    for (uint32_t Index = 0; Index <= Highest; Index++) {
      Asked.push_back(Index);
      std::vector<uint8_t> Key;
      if (!Fetched(In.Keys[Index], &Key)) {
        break;
      }
      if (OpenSslVerifies(Key, Volume, Framing.VolumeBytes, Signature)) {
        Expected = EFI_SUCCESS;
        break;
      }
    }
  }
  static_assert(kSignatureOffset + kKeyBytes < kTrailerBytes);

  const std::vector<uint32_t> ModuleAsked = Provider.IndexesAsked();
  if (Got == EFI_SUCCESS && !ModuleAsked.empty() && ModuleAsked.back() == 1 && Highest == 0) {
    Disagree(
        "a key-1 signature was accepted from a HOB list that is malformed or whose first policy HOB does not "
        "say PrimaryKeyOnly 0");
  }
  if (Got != Expected) {
    Disagree("CapsuleAuthenticate gave " + host::StatusName(Got) + ", the reference " + host::StatusName(Expected));
  }
  if (ModuleAsked != Asked) {
    Disagree("the provider was asked for other keys than the reference tries");
  }
  if (Framing.Kind != capsule_test::Framing::Good && (Platform.TotalCalls() != 0 || gHobListCalls != 0)) {
    Disagree("a buffer refused by its framing made the module call a service");
  }
  return 0;
}
