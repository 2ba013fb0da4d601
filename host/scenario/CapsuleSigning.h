// Signing capsules on the host with OpenSSL: RSA-2048 keys with exponent
// 65537, read from PEM or made afresh, and the 544-byte signature trailer
// behind a firmware volume, as the module's CapsuleAuthenticate checks it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

typedef struct evp_pkey_st EVP_PKEY;

namespace host {

constexpr uint32_t kCapsuleKeyBytes = 256;  // an RSA-2048 modulus, the only size the trailer carries
constexpr uint32_t kSignatureTrailerBytes = 544;

class SigningKey {
 public:
  // A fresh RSA-2048 key, e = 65537.
  static std::unique_ptr<SigningKey> Generate();
  // A key from PEM text: public or private, SubjectPublicKeyInfo, PKCS #1 or
  // PKCS #8. Null with a one-line reason when it is not RSA-2048 with e = 65537,
  // the reason saying what the text holds instead (a certificate and how to
  // take its key out, an encrypted private key, a key of another kind or
  // size, an even modulus). Text of more than one PEM block is refused,
  // whatever the blocks hold. Never asks for a passphrase.
  static std::unique_ptr<SigningKey> FromPem(const std::vector<uint8_t> &Pem, std::string *Error);
  // A public key from its modulus and public exponent, both most significant
  // byte first (as a PKCS#11 token gives them). Null with FromPem's reasons
  // when it is not RSA-2048 with e = 65537 and an odd modulus.
  static std::unique_ptr<SigningKey> FromPublicParts(const std::vector<uint8_t> &ModulusBigEndian,
                                                     const std::vector<uint8_t> &ExponentBigEndian, std::string *Error);
  ~SigningKey();
  SigningKey(const SigningKey &) = delete;
  SigningKey &operator=(const SigningKey &) = delete;

  bool HasPrivateKey() const { return Private_; }
  // The modulus, 256 bytes, least significant byte first: the key provider's form.
  std::vector<uint8_t> ModulusLittleEndian() const;
  // The modulus, 256 bytes, most significant byte first.
  std::vector<uint8_t> ModulusBigEndian() const;
  // The public key as PEM (SubjectPublicKeyInfo).
  std::string PublicPem() const;
  // The PKCS#1 v1.5 signature of SHA-256 over Data, most significant byte
  // first as standard signers write it. Empty without a private key.
  std::vector<uint8_t> Sign(const uint8_t *Data, size_t Length) const;
  // True when Signature (256 bytes, most significant first) is this key's
  // signature over Data, by OpenSSL's verifier.
  bool Verify(const uint8_t *Data, size_t Length, const std::vector<uint8_t> &Signature) const;
  EVP_PKEY *Key() const { return Key_; }

 private:
  SigningKey(EVP_PKEY *Key, bool Private) : Key_(Key), Private_(Private) {}
  EVP_PKEY *Key_;
  bool Private_;
};

// The trailer: the start GUID, the signer's modulus in the 256 bytes the
// module does not read (so a capsule says who signed it), the signature, and
// the end GUID. The modulus and the signature are both stored in the module's
// byte order, least significant byte first; Signature is given most
// significant first, as standard signers write it, and is reversed here.
std::vector<uint8_t> BuildSignatureTrailer(const std::vector<uint8_t> &Signature,
                                           const std::vector<uint8_t> &SignerModulusLittleEndian);

// Volume followed by the trailer of Key's signature over it.
std::vector<uint8_t> SignCapsule(const std::vector<uint8_t> &Volume, const SigningKey &Key);

}  // namespace host
