// CapsuleAuthenticate: the framing of volume and trailer, one SHA-256 of the
// volume, then the key provider's keys in index order until one verifies.
#include "Platform/Generic/Pei/Capsule/CapsulePrivateData.h"
#include "Platform/Generic/Pei/Capsule/CapsuleServices.h"
#include "Platform/Generic/Pei/Capsule/CapsuleTrailer.h"
#include "crypto/rsa/Rsa.h"
#include "support/Hob.h"
#include "support/KeyPolicyHob.h"
#include "support/KeyProviderPpi.h"
#include "support/Memory.h"
#include "support/Pool.h"

namespace {

typedef UINT32 __attribute__((aligned(1), may_alias)) UNALIGNED_UINT32;
typedef UINT64 __attribute__((aligned(1), may_alias)) UNALIGNED_UINT64;

// The key record: the BIG_NUM the verifier takes and the words it points at,
// in one pool block.
struct CAPSULE_KEY_RECORD {
  BIG_NUM Modulus;
  UINT32 Words[CAPSULE_KEY_SIZE / 4];
};
static_assert(sizeof(CAPSULE_KEY_RECORD) == sizeof(BIG_NUM) + CAPSULE_KEY_SIZE);
static_assert(OFFSET_OF(CAPSULE_KEY_RECORD, Words) == sizeof(BIG_NUM));

// The highest key index the key-policy HOB allows: 0 when it says primary key
// only, else 1. With no list to read (GetHobList fails or gives none) or a
// clean walk that finds no policy HOB, 1, as platforms without a policy rely
// on. A list the walk cannot trust may hide a policy HOB behind its fault, so
// it allows key 0 only; so does a policy HOB too short to hold its byte,
// which cannot say "both keys".
UINT32 HighestAllowedKeyIndex(EFI_PEI_SERVICES **PeiServices) {
  VOID *HobList = nullptr;
  if (EFI_ERROR((*PeiServices)->GetHobList(PeiServices, &HobList)) || HobList == nullptr) {
    return 1;
  }
  VOID *Data = nullptr;
  UINTN DataSize = 0;
  const EFI_STATUS Status = FindGuidHob(&HobList, &KeyPolicyHobGuid, &Data, &DataSize);
  if (Status == EFI_NOT_FOUND) {
    return 1;
  }
  if (EFI_ERROR(Status) || DataSize < sizeof(KEY_POLICY_HOB_DATA)) {
    return 0;
  }
  return static_cast<const KEY_POLICY_HOB_DATA *>(Data)->PrimaryKeyOnly != 0 ? 0 : 1;
}

// Fetches key KeyIndex into Record's words: the provider's bytes in the low
// bytes, the rest cleared, so a short key is its value zero-extended. False
// when the provider is missing, fails, or offers more than 256 bytes.
bool FetchKey(EFI_PEI_SERVICES **PeiServices, UINT32 KeyIndex, CAPSULE_KEY_RECORD *Record) {
  KEY_PROVIDER_PPI *Provider = nullptr;
  if (EFI_ERROR((*PeiServices)
                    ->LocatePpi(PeiServices, &KeyProviderPpiGuid, 0, nullptr, reinterpret_cast<VOID **>(&Provider)))) {
    return false;
  }
  UINT32 Size = CAPSULE_KEY_SIZE;
  if (EFI_ERROR(Provider->GetKeySize(PeiServices, &CapsuleKeyNamespaceGuid, KeyIndex, nullptr, &Size)) ||
      Size > CAPSULE_KEY_SIZE) {
    return false;
  }
  // Cleared so that a provider that reports more bytes than it wrote hands on
  // zeros, never an earlier key or stale stack.
  UINT8 Received[CAPSULE_KEY_SIZE];
  ZeroBytes(Received, sizeof(Received));
  if (EFI_ERROR(Provider->GetKey(PeiServices, &CapsuleKeyNamespaceGuid, KeyIndex, nullptr, Received, &Size)) ||
      Size > CAPSULE_KEY_SIZE) {
    return false;
  }
  ZeroWords(Record->Words, CAPSULE_KEY_SIZE / 4);
  (*PeiServices)->CopyMem(Record->Words, Received, Size);
  return true;
}

}  // namespace

extern "C" {

EFI_STATUS EFIAPI CapsuleAuthenticate(EFI_PEI_SERVICES **PeiServices, VOID *Capsule, UINT32 Size) {
  const UINT8 *Volume = static_cast<const UINT8 *>(Capsule);
  // The "CapD" test reads a word only when there is one; a header that does
  // not fit leaves no volume.
  if (Size >= sizeof(UINT32) && *reinterpret_cast<const UNALIGNED_UINT32 *>(Volume) == CAPSULE_PRIVATE_DATA_SIGNATURE) {
    if (Size < sizeof(CAPSULE_PRIVATE_DATA)) {
      return EFI_VOLUME_CORRUPTED;
    }
    Volume += sizeof(CAPSULE_PRIVATE_DATA);
    Size -= sizeof(CAPSULE_PRIVATE_DATA);
  }
  if (Size < FV_LENGTH_END) {
    return EFI_VOLUME_CORRUPTED;
  }

  // Framing: a volume that fills the buffer has no trailer; otherwise exactly
  // one trailer must follow it. FvLength is compared in 64 bits, so a length
  // with a non-zero upper half never matches.
  const UINT64 FvLength = *reinterpret_cast<const UNALIGNED_UINT64 *>(Volume + FV_LENGTH_OFFSET);
  if (FvLength == Size) {
    return EFI_INVALID_PARAMETER;
  }
  if (Size < SIGNATURE_TRAILER_SIZE || FvLength != static_cast<UINT64>(Size - SIGNATURE_TRAILER_SIZE)) {
    return EFI_VOLUME_CORRUPTED;
  }
  // The trailer lies inside the buffer from here on.
  const SIGNATURE_TRAILER *Trailer = reinterpret_cast<const SIGNATURE_TRAILER *>(Volume + FvLength);
  if (CompareBuffers(&Trailer->EndGuid, &SignatureTrailerEndGuid, sizeof(EFI_GUID)) != 0 ||
      CompareBuffers(&Trailer->StartGuid, &SignatureTrailerStartGuid, sizeof(EFI_GUID)) != 0) {
    return EFI_VOLUME_CORRUPTED;
  }

  // The volume is hashed once, before any key is tried.
  UINT8 *Digest = static_cast<UINT8 *>(PoolAlloc(PeiServices, SHA256_DIGEST_SIZE));
  if (Digest == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = HashData(PeiServices, HASH_ALGORITHM_SHA256, Volume, static_cast<UINT32>(FvLength), Digest);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  CAPSULE_KEY_RECORD *Record = static_cast<CAPSULE_KEY_RECORD *>(PoolAlloc(PeiServices, sizeof(CAPSULE_KEY_RECORD)));
  if (Record == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Record->Modulus.WordCount = CAPSULE_KEY_SIZE / 4;
  Record->Modulus.Words = Record->Words;

  // Only a key that fails to verify moves the search on: a key the provider
  // cannot supply ends it, so a missing key 0 never lets key 1 be tried. The
  // policy is read again before every attempt.
  for (UINT32 KeyIndex = 0;; KeyIndex++) {
    if (KeyIndex > HighestAllowedKeyIndex(PeiServices) || !FetchKey(PeiServices, KeyIndex, Record)) {
      return EFI_SECURITY_VIOLATION;
    }
    Status = RsaPkcs1Verify(PeiServices, &Record->Modulus, Digest, SHA256_DIGEST_SIZE, Trailer->Signature,
                            HASH_ALGORITHM_SHA256, RSA_PADDING_PKCS1_V15);
    if (!EFI_ERROR(Status)) {
      return EFI_SUCCESS;
    }
  }
}

}  // extern "C"
