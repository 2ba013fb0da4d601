// RSA signature verification, RSASSA-PKCS1-v1_5 of RFC 8017, with the fixed
// public exponent 65537.
#pragma once

#include "crypto/bignum/BigNum.h"
#include "crypto/hash/HashData.h"

// The one signature padding accepted.
constexpr UINT32 RSA_PADDING_PKCS1_V15 = 1;

extern "C" {

// The public exponent, 65537, as a one-word vector.
extern const UINT32 RsaPublicExponent[1];

// Verifies the signature at Signature (4n bytes, n = Modulus->WordCount: the
// signature integer as n little-endian words, least significant byte first)
// over the DigestLength-byte digest at Digest under Modulus. Returns
// EFI_SUCCESS for a valid signature; EFI_OUT_OF_RESOURCES when the pool fails
// or the modulus is too long for its 4n bytes to fit in 32 bits (nothing read);
// EFI_INVALID_PARAMETER for a signature not below the modulus, a zero or even
// modulus, a DigestLength that does not fit Algorithm or a block too short for
// it; EFI_UNSUPPORTED for a PaddingScheme other than 1 or an Algorithm other
// than 1, 2 or 3; else EFI_SECURITY_VIOLATION.
[[nodiscard]] EFI_STATUS RsaPkcs1Verify(EFI_PEI_SERVICES **PeiServices, const BIG_NUM *Modulus, const UINT8 *Digest,
                                        UINT32 DigestLength, const UINT8 *Signature, HASH_ALGORITHM Algorithm,
                                        UINT32 PaddingScheme);

// X (n = Modulus->WordCount words) = X^65537 mod Modulus, in place. Returns
// EFI_INVALID_PARAMETER, X unchanged, unless X is below the modulus or when
// the modulus is zero or even; EFI_OUT_OF_RESOURCES, X unchanged, when the
// pool fails; else EFI_SUCCESS.
[[nodiscard]] EFI_STATUS RsaPublicOperation(EFI_PEI_SERVICES **PeiServices, const BIG_NUM *Modulus, UINT32 *X);

}  // extern "C"
