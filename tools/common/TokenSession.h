// A session with the one token a pkcs11: URI matches, through the module
// p11-kit loads for it: login, the search for the one key object the URI
// names, its public parts, and signing on the token. Every failure is one
// line that names the token, and what matched where a search went wrong.
#pragma once

#include <p11-kit/pkcs11.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/scenario/CapsuleSigning.h"
#include "tools/common/TokenUri.h"

namespace tools {

class TokenSession {
 public:
  TokenSession() = default;
  TokenSession(const TokenSession &) = delete;
  TokenSession &operator=(const TokenSession &) = delete;
  // Logs out, closes the session, finalizes and releases the module.
  ~TokenSession();

  // Loads and initializes the module Uri chooses (TokenUri::ModulePath; when
  // it names none, every module registered with p11-kit, as p11-kit's proxy
  // module serves them) and opens a read-only session with the one token that
  // matches Uri's module, slot and token attributes. False with a reason when
  // the module cannot be loaded or started, or no token or several match
  // (naming the tokens offered, or those that matched).
  bool Open(const TokenUri &Uri, std::string *Error);

  // Logs in as the user with the Length bytes of Pin. False with a reason,
  // without the PIN, when the token refuses (a wrong PIN, a locked one).
  bool Login(const uint8_t *Pin, size_t Length, std::string *Error);

  // The one object of CKA_CLASS Class that matches Uri's object attributes
  // (object=, id=). False with a reason when none does (naming the objects of
  // that class the session sees) or several do (naming each).
  bool FindKey(const TokenUri &Uri, CK_OBJECT_CLASS Class, CK_OBJECT_HANDLE *Object, std::string *Error);

  // Object's modulus and public exponent as a public key, judged by
  // SigningKey::FromPublicParts. Null with a reason when it is no RSA key
  // (naming its kind), the token hides its parts, or they are not RSA-2048
  // with e = 65537.
  std::unique_ptr<host::SigningKey> PublicPartsOf(CK_OBJECT_HANDLE Object, std::string *Error);

  // Input signed with Object by Mechanism (no parameter): the token's
  // signature, at most 512 bytes. Empty with a reason when the token refuses.
  std::vector<uint8_t> Sign(CK_OBJECT_HANDLE Object, CK_MECHANISM_TYPE Mechanism, const std::vector<uint8_t> &Input,
                            std::string *Error);

 private:
  // Loads the modules Open searches; false with a reason when none can be.
  bool LoadModules(const TokenUri &Uri, std::vector<CK_FUNCTION_LIST *> *Modules, std::string *Error);
  // "'label' (id 01)" for messages.
  std::string Describe(CK_OBJECT_HANDLE Object);
  // Reads one variable-length attribute; false when the token gives none.
  bool Attribute(CK_OBJECT_HANDLE Object, CK_ATTRIBUTE_TYPE Type, std::vector<uint8_t> *Value);
  // Every object that matches Template, at most Limit of them.
  std::vector<CK_OBJECT_HANDLE> Find(std::vector<CK_ATTRIBUTE> Template, size_t Limit, CK_RV *Result);

  CK_FUNCTION_LIST **Registered_ = nullptr;  // p11-kit's registered modules, when no module was named
  CK_FUNCTION_LIST *Loaded_ = nullptr;       // the module named
  bool LoadedStarted_ = false;
  std::string Modules_;                 // what was loaded, for messages
  CK_FUNCTION_LIST *Module_ = nullptr;  // the chosen token's
  CK_SESSION_HANDLE Session_ = CK_INVALID_HANDLE;
  bool LoggedIn_ = false;
  std::string Token_;  // "token 'label'", for messages
};

}  // namespace tools
