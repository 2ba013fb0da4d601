// Keys on PKCS#11 tokens are named by RFC 7512 URIs
// ("pkcs11:token=release;object=signer?pin-source=file:/run/pin"). p11-kit
// parses them; this judges what it parsed before any module is loaded: every
// attribute known and named once, no PIN inside the URI, and which module
// and which PIN file serve it.
#pragma once

#include <memory>
#include <string>

struct p11_kit_uri;

namespace tools {

// The environment variable that names the PKCS#11 module when a URI has no
// module-path.
constexpr const char *kPkcs11ModuleVariable = "CAPSULE_PKCS11_MODULE";

// True when Name is a pkcs11: URI rather than the path of a file (a file whose
// name starts so is reached as ./pkcs11:...).
bool IsTokenUri(const std::string &Name);

class TokenUri {
 public:
  // Parses Text. Null with a one-line reason when p11-kit cannot parse it, a
  // path attribute is unknown to p11-kit or named twice, a query attribute is
  // not pin-source or module-path, or pin-source names something other than a
  // file. A pin-value is refused with a reason that does not repeat the URI:
  // the PIN never rides on a command line.
  static std::unique_ptr<TokenUri> Parse(const std::string &Text, std::string *Error);
  ~TokenUri();
  TokenUri(const TokenUri &) = delete;
  TokenUri &operator=(const TokenUri &) = delete;

  // p11-kit's parsed URI, for matching module, slot, token and attributes.
  p11_kit_uri *Uri() const { return Uri_; }
  const std::string &Text() const { return Text_; }

  // The module's file: the URI's module-path, else $CAPSULE_PKCS11_MODULE,
  // else empty: the modules registered with p11-kit, the ones its proxy
  // module serves. *Source names which, for messages.
  std::string ModulePath(std::string *Source) const;

  // The file that pin-source names ("file:" taken off), or empty.
  const std::string &PinSource() const { return PinSource_; }

  // True, with *Class the CKA_CLASS value, when the URI has a type=.
  bool ObjectClass(unsigned long *Class) const;

 private:
  TokenUri(p11_kit_uri *Uri, std::string Text) : Uri_(Uri), Text_(std::move(Text)) {}
  p11_kit_uri *Uri_;
  std::string Text_;
  std::string PinSource_;
};

}  // namespace tools
