// RSA keys on PKCS#11 tokens (HSMs, smart cards, SoftHSM) named by pkcs11:
// URIs, reached through p11-kit: the module it loads, the one token and the
// one key object the URI matches, the login with a PIN read from a file, and
// signatures made on the token. The private key never leaves it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/scenario/CapsuleSigning.h"

namespace tools {

// The public key that the pkcs11: URI Uri names, as SigningKey::FromPublicParts
// judges it: a public-key object, or with type=private a private key's
// modulus and exponent. Logs in only when the URI has a pin-source (public
// objects need no login on most tokens). Null with a one-line reason naming
// the key when the URI cannot be used (TokenUri::Parse), the module cannot be
// loaded, the URI matches no token or several, no key object or several
// (naming what it matched), or the key is not RSA-2048 with e = 65537.
std::unique_ptr<host::SigningKey> LoadTokenPublicKey(const std::string &Uri, std::string *Error);

class TokenSession;

// A private key on a token, logged in and ready to sign: the module stays
// loaded and the session open while it lives.
class TokenSigner {
 public:
  // Opens the private key Uri names and logs in with the PIN in PinFile ("-":
  // standard input), or, when PinFile is empty, in the file of the URI's
  // pin-source; exactly one of them must name the PIN. The PIN is the file's
  // bytes less trailing line ends, wiped from memory once the token took it.
  // Null with a one-line reason that never holds the PIN: LoadTokenPublicKey's,
  // the token refusing the PIN, or a type= that names no private key.
  static std::unique_ptr<TokenSigner> Open(const std::string &Uri, const std::string &PinFile, std::string *Error);
  ~TokenSigner();
  TokenSigner(const TokenSigner &) = delete;
  TokenSigner &operator=(const TokenSigner &) = delete;

  // The key's public half, from the modulus and exponent the token gives.
  const host::SigningKey &PublicKey() const { return *PublicKey_; }

  // The PKCS#1 v1.5 signature of SHA-256 over the Length bytes at Data, made
  // by the token (CKM_RSA_PKCS over the digest's DigestInfo), 256 bytes most
  // significant first, as SigningKey::Sign gives it. Empty with a one-line
  // reason when the token refuses.
  std::vector<uint8_t> Sign(const uint8_t *Data, size_t Length, std::string *Error) const;

 private:
  TokenSigner(std::unique_ptr<TokenSession> Session, unsigned long Object, std::unique_ptr<host::SigningKey> PublicKey);
  std::unique_ptr<TokenSession> Session_;
  unsigned long Object_;
  std::unique_ptr<host::SigningKey> PublicKey_;
};

}  // namespace tools
