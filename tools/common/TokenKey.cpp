/*
 * Opens RSA keys on PKCS#11 tokens from a URI, either to read the public half or to sign. Both
 * entry points parse the URI, settle the object class, open a session (with a login when there is
 * a PIN file), find the one key object and read its public parts. LoadTokenPublicKey then lets the
 * session go, while TokenSigner keeps it, because its object handle is of use only in that
 * session. Failures inside the session are collected in Reason and prefixed with the URI.
 */
#include "tools/common/TokenKey.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "tools/common/InputFile.h"
#include "tools/common/InputLimits.h"
#include "tools/common/TokenSession.h"
#include "tools/common/TokenUri.h"

namespace tools {

namespace {

// The DER prefix of a SHA-256 DigestInfo: what PKCS#1 v1.5 signs ahead of
// the 32-byte digest.
constexpr uint8_t kSha256DigestInfo[] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                         0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};

// Bytes wiped from memory when they go out of scope.
struct Secret {
  std::vector<uint8_t> Bytes;
  ~Secret() { Wipe(); }
  void Wipe() {
    // OPENSSL_cleanse is not optimized away, as a memset just before the memory is freed may be.
    // It must come before clear(), after which size() is 0 and nothing would be wiped.
    OPENSSL_cleanse(Bytes.data(), Bytes.size());
    Bytes.clear();
  }
};

// The PIN in the file at Path: its bytes less trailing line ends. False with
// a reason when the file cannot be read or holds nothing else.
bool ReadPin(const std::string &Path, Secret *Pin, std::string *Error) {
  if (!ReadInput(Path, kPinFileLimit, &Pin->Bytes, Error)) {
    return false;
  }
  // Takes off line ends from the back only, so "1234\r\n" becomes "1234"; spaces and earlier line
  // ends remain part of the PIN.
  while (!Pin->Bytes.empty() && (Pin->Bytes.back() == '\n' || Pin->Bytes.back() == '\r')) {
    Pin->Bytes.pop_back();
  }
  if (Pin->Bytes.empty()) {
    *Error = "PIN file " + (Path == "-" ? std::string("standard input") : "'" + Path + "'") + " holds no PIN";
    return false;
  }
  return true;
}

// A session with Uri's token, logged in when PinFile is given.
std::unique_ptr<TokenSession> OpenSession(const TokenUri &Uri, const std::string &PinFile, std::string *Error) {
  // A local, so the PIN is wiped on each way out, a refused login included.
  Secret Pin;
  // The PIN is read before any module is loaded, so an unreadable file fails without touching the
  // token.
  if (!PinFile.empty() && !ReadPin(PinFile, &Pin, Error)) {
    return nullptr;
  }
  auto Session = std::make_unique<TokenSession>();
  // Login needs the session that Open makes. On failure the unique_ptr destroys the session
  // object, which undoes what Open had done so far.
  if (!Session->Open(Uri, Error) || (!PinFile.empty() && !Session->Login(Pin.Bytes.data(), Pin.Bytes.size(), Error))) {
    return nullptr;
  }
  return Session;
}

std::string Named(const std::string &Uri, const std::string &Reason) { return "key '" + Uri + "': " + Reason; }

}  // namespace

std::unique_ptr<host::SigningKey> LoadTokenPublicKey(const std::string &Uri, std::string *Error) {
  const std::unique_ptr<TokenUri> Parsed = TokenUri::Parse(Uri, Error);
  if (Parsed == nullptr) {
    return nullptr;
  }
  // The class to search for when the URI gives no type. A private key is accepted too, since its
  // object can also give the modulus and exponent; other classes are refused.
  unsigned long Class = CKO_PUBLIC_KEY;
  if (Parsed->ObjectClass(&Class) && Class != CKO_PUBLIC_KEY && Class != CKO_PRIVATE_KEY) {
    *Error = Named(Uri, "its type names no key (type=public, or type=private with a pin-source)");
    return nullptr;
  }
  std::string Reason;
  CK_OBJECT_HANDLE Object = CK_INVALID_HANDLE;
  const std::unique_ptr<TokenSession> Session = OpenSession(*Parsed, Parsed->PinSource(), &Reason);
  std::unique_ptr<host::SigningKey> Key;
  // Each step runs only if the one before succeeded, so Reason holds the message of the step that
  // failed.
  if (Session != nullptr && Session->FindKey(*Parsed, Class, &Object, &Reason)) {
    Key = Session->PublicPartsOf(Object, &Reason);
  }
  if (Key == nullptr) {
    *Error = Named(Uri, Reason);
  }
  // The session closes on return. The key outlives it because it was built from the modulus and
  // exponent read off the token.
  return Key;
}

std::unique_ptr<TokenSigner> TokenSigner::Open(const std::string &Uri, const std::string &PinFile, std::string *Error) {
  const std::unique_ptr<TokenUri> Parsed = TokenUri::Parse(Uri, Error);
  if (Parsed == nullptr) {
    return nullptr;
  }
  unsigned long Class = CKO_PRIVATE_KEY;
  if (Parsed->ObjectClass(&Class) && Class != CKO_PRIVATE_KEY) {
    *Error = Named(Uri, "its type names no private key, and signing takes one (type=private, or no type)");
    return nullptr;
  }
  // Equal emptiness covers both mistakes at once: neither source names a PIN, or both do. The
  // message then tells them apart by PinFile.
  if (PinFile.empty() == Parsed->PinSource().empty()) {
    *Error = Named(Uri, PinFile.empty() ? "signing logs in to the token: give the PIN's file with --pin-file FILE "
                                          "or pin-source=FILE in the URI"
                                        : "the PIN is named twice, by --pin-file and by the URI's pin-source");
    return nullptr;
  }
  std::string Reason;
  CK_OBJECT_HANDLE Object = CK_INVALID_HANDLE;
  std::unique_ptr<TokenSession> Session =
      OpenSession(*Parsed, PinFile.empty() ? Parsed->PinSource() : PinFile, &Reason);
  std::unique_ptr<host::SigningKey> PublicKey;
  if (Session != nullptr && Session->FindKey(*Parsed, Class, &Object, &Reason)) {
    // Read before the signer exists, so a key that FromPublicParts refuses fails here and not at
    // the first signature.
    PublicKey = Session->PublicPartsOf(Object, &Reason);
  }
  if (PublicKey == nullptr) {
    *Error = Named(Uri, Reason);
    return nullptr;
  }
  // The constructor is private, out of reach of std::make_unique, hence the plain new.
  return std::unique_ptr<TokenSigner>(new TokenSigner(std::move(Session), Object, std::move(PublicKey)));
}

TokenSigner::TokenSigner(std::unique_ptr<TokenSession> Session, unsigned long Object,
                         std::unique_ptr<host::SigningKey> PublicKey)
    : Session_(std::move(Session)), Object_(Object), PublicKey_(std::move(PublicKey)) {}

// Defined here because the header only declares TokenSession, and unique_ptr needs the complete
// type to delete it.
TokenSigner::~TokenSigner() = default;

std::vector<uint8_t> TokenSigner::Sign(const uint8_t *Data, size_t Length, std::string *Error) const {
  // CKM_RSA_PKCS pads and signs its input as given, without hashing or naming a hash, so the
  // DigestInfo is built here: 19 bytes of prefix and 32 of digest, 51 in all.
  std::vector<uint8_t> Input(kSha256DigestInfo, kSha256DigestInfo + sizeof(kSha256DigestInfo));
  Input.resize(sizeof(kSha256DigestInfo) + 32);
  unsigned int DigestLength = 0;
  if (EVP_Digest(Data, Length, Input.data() + sizeof(kSha256DigestInfo), &DigestLength, EVP_sha256(), nullptr) != 1) {
    *Error = "OpenSSL cannot hash the volume";
    return {};
  }
  std::vector<uint8_t> Signature = Session_->Sign(Object_, CKM_RSA_PKCS, Input, Error);
  // An empty signature means the session has already set *Error, so it is passed on without
  // replacing that reason.
  if (!Signature.empty() && Signature.size() != host::kCapsuleKeyBytes) {
    *Error = "the token's signature holds " + std::to_string(Signature.size()) + " bytes, not 256";
    return {};
  }
  return Signature;
}

}  // namespace tools
