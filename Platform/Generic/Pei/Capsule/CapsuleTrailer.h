// The signed capsule: a PI firmware volume followed directly by the 544-byte
// signature trailer, and the names authentication checks it by.
#pragma once

#include "support/Base.h"

// Behind the volume's FvLength bytes. The volume is signed whole, header
// included; the signature is RSA-2048 PKCS#1 v1.5 over its SHA-256 digest.
struct SIGNATURE_TRAILER {
  EFI_GUID StartGuid;  // SignatureTrailerStartGuid
  // The signer's modulus, least significant byte first, as the signing tool
  // records it: a claim of who signed, never read by the module (any content
  // is accepted), so only a key that verifies the signature confirms it.
  UINT8 SignerModulus[256];
  UINT8 Signature[256];  // the signature integer, least significant byte first
  EFI_GUID EndGuid;      // SignatureTrailerEndGuid
};
static_assert(sizeof(SIGNATURE_TRAILER) == 544);
static_assert(OFFSET_OF(SIGNATURE_TRAILER, StartGuid) == 0);
static_assert(OFFSET_OF(SIGNATURE_TRAILER, SignerModulus) == 16);
static_assert(OFFSET_OF(SIGNATURE_TRAILER, Signature) == 272);
static_assert(OFFSET_OF(SIGNATURE_TRAILER, EndGuid) == 528);

constexpr UINT32 SIGNATURE_TRAILER_SIZE = sizeof(SIGNATURE_TRAILER);

// Where a PI firmware volume header keeps its 64-bit length, and how much of
// the header must be there to read it.
constexpr UINT32 FV_LENGTH_OFFSET = 32;
constexpr UINT32 FV_LENGTH_END = FV_LENGTH_OFFSET + 8;

// The bytes of an RSA-2048 modulus, the only key size the trailer's signature has.
constexpr UINT32 CAPSULE_KEY_SIZE = 256;

// A7717414-C616-4977-9420-844712A735BF
inline constexpr EFI_GUID SignatureTrailerStartGuid = {
    0xA7717414, 0xC616, 0x4977, {0x94, 0x20, 0x84, 0x47, 0x12, 0xA7, 0x35, 0xBF}};
// B0709B22-B940-45DB-8A78-FE8852B01A3F
inline constexpr EFI_GUID SignatureTrailerEndGuid = {
    0xB0709B22, 0xB940, 0x45DB, {0x8A, 0x78, 0xFE, 0x88, 0x52, 0xB0, 0x1A, 0x3F}};
// The namespace under which the key provider is asked for capsule keys.
// B2CB10B1-714A-4E0C-9ED3-35688B2C99F0
inline constexpr EFI_GUID CapsuleKeyNamespaceGuid = {
    0xB2CB10B1, 0x714A, 0x4E0C, {0x9E, 0xD3, 0x35, 0x68, 0x8B, 0x2C, 0x99, 0xF0}};
