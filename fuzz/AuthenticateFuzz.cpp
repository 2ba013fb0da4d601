// CapsuleAuthenticate on hostile buffers and keys. The input gives the key
// policy, the two keys the provider serves (their bytes, or a fault) and the
// buffer itself: sizes, FvLength, GUIDs, the "CapD" header, all as bytes.
// The buffer ends exactly where an unreadable page begins, so that a read
// past it faults. The module's verdict must equal the plain reference: the
// framing rules' status, or, for a buffer they let through, EFI_SUCCESS
// exactly when OpenSSL finds that a key the search reaches verifies the
// signature, with the provider asked for exactly those keys.
//
// Input layout (missing bytes read as 0):
//   0      policy: bits 0-1 no HOB / PrimaryKeyOnly 0 / PrimaryKeyOnly 1 /
//          HOB without data; bit 2 GetHobList fails
//   1, 2   how key 0 and key 1 are served: bits 0-2 the fault (below),
//          bits 3-7 a size offset for the faults that report a size
//   3-4,   the lengths of key 0 and key 1 (16-bit, taken modulo 257)
//   5-6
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
#include "SignedCapsule.h"
#include "host/KeyProviderPpi.h"
#include "host/Platform.h"

namespace {

constexpr uint32_t kArena = 0x10000000;  // below 512 MiB, clear of the sanitizer's shadow
constexpr uint32_t kArenaBytes = 0x100000;
constexpr uint32_t kGuard = kArena + kArenaBytes;  // the unreadable page behind the buffer
constexpr uint32_t kKeyBytes = 256;
constexpr uint32_t kTrailerBytes = 544;
constexpr uint32_t kSignatureOffset = 272;

const EFI_GUID kPolicyName = host::GuidFromString("E3CC8EC6-81C1-4271-ACBC-DB65086E8DC8");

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

struct Input {
  uint8_t Policy = 0;
  KeySpec Keys[2];
  std::vector<uint8_t> Buffer;
};

Input Parse(const uint8_t *Data, size_t Size) {
  size_t At = 0;
  auto Byte = [&]() -> uint8_t { return At < Size ? Data[At++] : 0; };
  Input In;
  In.Policy = Byte();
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

// The key the module ends up with for K, zero-extended to 256 bytes, or
// false when the emulated provider cannot supply it: its GetKeySize and
// GetKey answer as host::KeyProviderPpi does for these faults.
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
      !Platform.Memory().Protect(kGuard, host::kPageSize, PROT_NONE, &Error)) {
    Disagree(Error);
  }
  host::KeyProviderPpi Provider(Platform);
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
  bool PrimaryOnly = false;
  switch (In.Policy & 3) {
    case 1:
      Platform.AddGuidHob(kPolicyName, {0});
      break;
    case 2:
      Platform.AddGuidHob(kPolicyName, {1});
      PrimaryOnly = true;
      break;
    case 3:
      Platform.AddGuidHob(kPolicyName, {});  // no byte to say "both keys"
      PrimaryOnly = true;
      break;
  }
  if (In.Policy & 4) {
    Platform.InjectStatus(host::Service::GetHobList, EFI_DEVICE_ERROR);
    PrimaryOnly = false;  // no HOB list, no policy
  }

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
    for (uint32_t Index = 0; Index <= (PrimaryOnly ? 0u : 1u); Index++) {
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

  if (Got != Expected) {
    Disagree("CapsuleAuthenticate gave " + host::StatusName(Got) + ", the reference " + host::StatusName(Expected));
  }
  if (Provider.IndexesAsked() != Asked) {
    Disagree("the provider was asked for other keys than the reference tries");
  }
  if (Framing.Kind != capsule_test::Framing::Good && Platform.TotalCalls() != 0) {
    Disagree("a buffer refused by its framing made the module call a service");
  }
  return 0;
}
