/*
 * Wraps one PKCS#11 session: it loads modules through p11-kit, picks the one token a URI matches,
 * logs in, finds a key object, reads its public parts and signs. Open must succeed before the
 * other calls, since they use the Module_ and Session_ it sets; Login comes before FindKey when
 * private objects are wanted. Module_ is borrowed from Registered_ or Loaded_, which own the
 * modules until the destructor releases them. When a match is missing or ambiguous, the error
 * lists what was seen, so that the user can correct the URI.
 */
#include "tools/common/TokenSession.h"

#include <p11-kit/p11-kit.h>
#include <p11-kit/uri.h>

#include <cstdio>
#include <cstdlib>

namespace tools {

namespace {

// How many objects a search reads: enough to name what an ambiguous or
// missing match saw, without listing a token of thousands.
constexpr size_t kObjectsNamed = 8;

// Gives p11-kit's text with the numeric code behind it, such as "(0xA0)" for CKR_PIN_INCORRECT.
std::string Reason(CK_RV Result) {
  char Code[16];
  std::snprintf(Code, sizeof(Code), "0x%lX", static_cast<unsigned long>(Result));
  return std::string(p11_kit_strerror(Result)) + " (" + Code + ")";
}

// A fixed-width, space-padded PKCS#11 text field as text.
template <size_t N>
std::string Field(const unsigned char (&Text)[N]) {
  // These fields have no terminator, so the length comes from p11_kit_space_strlen, which leaves
  // out the padding. N is deduced from the array, which keeps the bound right for labels and
  // serial numbers alike.
  return std::string(reinterpret_cast<const char *>(Text), p11_kit_space_strlen(Text, N));
}

// Two lower-case digits a byte, leading zeros kept: the bytes 1 and 171 give "01ab".
std::string Hex(const std::vector<uint8_t> &Bytes) {
  std::string Text;
  char Pair[3];
  for (uint8_t Byte : Bytes) {
    std::snprintf(Pair, sizeof(Pair), "%02x", Byte);
    Text += Pair;
  }
  return Text;
}

const char *ClassName(CK_OBJECT_CLASS Class, bool Plural) {
  switch (Class) {
    case CKO_PRIVATE_KEY:
      return Plural ? "private keys" : "private key";
    case CKO_PUBLIC_KEY:
      return Plural ? "public keys" : "public key";
    default:
      return Plural ? "objects" : "object";
  }
}

// The article is part of the name because the caller writes "is ... key" around it. RSA has no
// case, as PublicPartsOf asks only about other types.
std::string KeyTypeName(CK_KEY_TYPE Type) {
  switch (Type) {
    case CKK_EC:
      return "an EC";
    case CKK_DSA:
      return "a DSA";
    case CKK_DH:
      return "a DH";
    case CKK_EC_EDWARDS:
      return "an EdDSA";
    default:
      char Text[32];
      std::snprintf(Text, sizeof(Text), "a type 0x%lX", static_cast<unsigned long>(Type));
      return Text;
  }
}

// "a, b, c" and "and N more" past what was read.
std::string Listed(const std::vector<std::string> &Names, bool More) {
  std::string Text;
  for (const std::string &Name : Names) {
    Text += (Text.empty() ? "" : ", ") + Name;
  }
  // The tail gives no count: a search stops at its limit, so how many more there are is not known.
  return More ? Text + " and more" : Text;
}

}  // namespace

// Undoes the setup in reverse: logout needs the open session, and the session needs the running
// module. Each step is guarded by its own state, so an object whose Open failed halfway is cleaned
// up as well.
TokenSession::~TokenSession() {
  if (LoggedIn_) {
    Module_->C_Logout(Session_);
  }
  if (Session_ != CK_INVALID_HANDLE) {
    Module_->C_CloseSession(Session_);
  }
  if (Registered_ != nullptr) {
    p11_kit_modules_finalize_and_release(Registered_);
  } else if (Loaded_ != nullptr) {
    // A module that was loaded but failed to initialize must be released, not finalized.
    if (LoadedStarted_) {
      p11_kit_module_finalize(Loaded_);
    }
    p11_kit_module_release(Loaded_);
  }
}

// Fills *Modules with the candidates for Open: the one module at the URI's path, or the registered
// ones when there is no path. The pointers stay owned by Loaded_ or Registered_. Modules_ is set
// before loading, so that error messages can name the source.
bool TokenSession::LoadModules(const TokenUri &Uri, std::vector<CK_FUNCTION_LIST *> *Modules, std::string *Error) {
  std::string Source;
  const std::string Path = Uri.ModulePath(&Source);
  p11_kit_be_quiet();  // its messages come back through p11_kit_message, into the one line
  const char *Why = nullptr;
  if (Path.empty()) {
    Modules_ = "the PKCS#11 modules registered with p11-kit (" + Source + ")";
    // Returns an array that ends with a null pointer, each module already initialized.
    Registered_ = p11_kit_modules_load_and_initialize(0);
    if (Registered_ == nullptr) {
      Why = p11_kit_message();
      *Error = "cannot load " + Modules_ + (Why != nullptr ? std::string(": ") + Why : std::string());
      return false;
    }
    for (CK_FUNCTION_LIST **Each = Registered_; *Each != nullptr; Each++) {
      Modules->push_back(*Each);
    }
    return true;
  }
  Modules_ = "the PKCS#11 module '" + Path + "' (" + Source + ")";
  // Loading and initializing are separate steps here. Loaded_ is kept from the first on, so the
  // destructor can release the module even when the second fails.
  Loaded_ = p11_kit_module_load(Path.c_str(), 0);
  if (Loaded_ == nullptr) {
    Why = p11_kit_message();
    *Error = "cannot load " + Modules_ + (Why != nullptr ? std::string(": ") + Why : std::string());
    return false;
  }
  const CK_RV Result = p11_kit_module_initialize(Loaded_);
  if (Result != CKR_OK) {
    *Error = Modules_ + " does not start: " + Reason(Result);
    return false;
  }
  LoadedStarted_ = true;
  Modules->push_back(Loaded_);
  return true;
}

bool TokenSession::Open(const TokenUri &Uri, std::string *Error) {
  std::vector<CK_FUNCTION_LIST *> Modules;
  if (!LoadModules(Uri, &Modules, Error)) {
    return false;
  }
  // p11-kit gives (CK_SLOT_ID)-1 when the URI names no slot; the comparison below takes that as
  // any slot.
  const CK_SLOT_ID WantedSlot = p11_kit_uri_get_slot_id(Uri.Uri());
  std::vector<std::string> Offered, Matched;
  CK_SLOT_ID Chosen = 0;
  // The scan goes on after a match, because a second match must be noticed and refused, not
  // ignored in favour of the first.
  for (CK_FUNCTION_LIST *Module : Modules) {
    CK_INFO Info;
    CK_ULONG Count = 0;
    std::vector<CK_SLOT_ID> Slots;
    // CK_TRUE asks for slots that hold a token. The null list makes this call return just the
    // count. A module that fails either query is skipped, so it does not hide the tokens of the
    // others.
    if (Module->C_GetInfo(&Info) != CKR_OK || Module->C_GetSlotList(CK_TRUE, nullptr, &Count) != CKR_OK) {
      continue;
    }
    Slots.resize(Count);
    if (Module->C_GetSlotList(CK_TRUE, Slots.data(), &Count) != CKR_OK) {
      continue;
    }
    // The second call writes the real count, which is smaller if a token was removed in between;
    // the unused entries are dropped.
    Slots.resize(Count);
    const bool ModuleMatches = p11_kit_uri_match_module_info(Uri.Uri(), &Info);
    for (CK_SLOT_ID Slot : Slots) {
      CK_SLOT_INFO SlotInfo;
      CK_TOKEN_INFO TokenInfo;
      // A token not yet initialized holds no key (SoftHSM keeps one such
      // slot free for the next token).
      if (Module->C_GetSlotInfo(Slot, &SlotInfo) != CKR_OK || Module->C_GetTokenInfo(Slot, &TokenInfo) != CKR_OK ||
          (TokenInfo.flags & CKF_TOKEN_INITIALIZED) == 0) {
        continue;
      }
      const std::string Name = "'" + Field(TokenInfo.label) + "' (serial " + Field(TokenInfo.serialNumber) + ")";
      // Added before the URI is compared, so that the "no token" message can list the ones that
      // did not match, too.
      Offered.push_back(Name);
      if (ModuleMatches && (WantedSlot == static_cast<CK_SLOT_ID>(-1) || WantedSlot == Slot) &&
          p11_kit_uri_match_slot_info(Uri.Uri(), &SlotInfo) && p11_kit_uri_match_token_info(Uri.Uri(), &TokenInfo)) {
        // With several matches, Module_, Chosen and Token_ hold the last one, but then Open fails
        // below before using them.
        Matched.push_back(Name);
        Module_ = Module;
        Chosen = Slot;
        Token_ = "token '" + Field(TokenInfo.label) + "'";
      }
    }
  }
  if (Matched.empty()) {
    *Error = "no token of " + Modules_ + " matches; " +
             (Offered.empty() ? std::string("they offer none") : "they offer " + Listed(Offered, false));
    return false;
  }
  if (Matched.size() > 1) {
    *Error = "it matches " + std::to_string(Matched.size()) + " tokens, " + Listed(Matched, false) +
             "; name one with token= or serial=";
    return false;
  }
  // PKCS#11 requires CKF_SERIAL_SESSION. Without CKF_RW_SESSION the session is read-only, which is
  // enough to find keys and sign.
  const CK_RV Result = Module_->C_OpenSession(Chosen, CKF_SERIAL_SESSION, nullptr, nullptr, &Session_);
  if (Result != CKR_OK) {
    // Keeps the destructor from closing a session that was never opened.
    Session_ = CK_INVALID_HANDLE;
    *Error = "cannot open a session with " + Token_ + ": " + Reason(Result);
    return false;
  }
  return true;
}

// The PIN is passed with its length, so it needs no terminator. The const_cast is there because
// C_Login takes a non-const pointer.
bool TokenSession::Login(const uint8_t *Pin, size_t Length, std::string *Error) {
  const CK_RV Result =
      Module_->C_Login(Session_, CKU_USER, const_cast<CK_UTF8CHAR *>(Pin), static_cast<CK_ULONG>(Length));
  // In PKCS#11 a login holds for all of the application's sessions with the token. One that was
  // already there is good enough to go on with, but LoggedIn_ stays false for it, so the
  // destructor does not log the others out.
  if (Result == CKR_OK || Result == CKR_USER_ALREADY_LOGGED_IN) {
    LoggedIn_ = Result == CKR_OK;
    return true;
  }
  // These codes concern the PIN itself and get their own wording; anything else is reported as a
  // failed login.
  const bool PinRefused = Result == CKR_PIN_INCORRECT || Result == CKR_PIN_LEN_RANGE || Result == CKR_PIN_LOCKED ||
                          Result == CKR_PIN_EXPIRED || Result == CKR_PIN_INVALID;
  *Error = (PinRefused ? Token_ + " refuses the PIN: " : "cannot log in to " + Token_ + ": ") + Reason(Result);
  return false;
}

// Returns at most Limit handles from a single C_FindObjects call, and none on failure, with the
// code in *Result. The template is taken by value because PKCS#11 wants non-const attributes.
std::vector<CK_OBJECT_HANDLE> TokenSession::Find(std::vector<CK_ATTRIBUTE> Template, size_t Limit, CK_RV *Result) {
  std::vector<CK_OBJECT_HANDLE> Objects(Limit);
  CK_ULONG Found = 0;
  *Result = Module_->C_FindObjectsInit(Session_, Template.data(), static_cast<CK_ULONG>(Template.size()));
  if (*Result == CKR_OK) {
    *Result = Module_->C_FindObjects(Session_, Objects.data(), static_cast<CK_ULONG>(Limit), &Found);
    // Ends the search even when reading failed; a session with a search still active refuses the
    // next C_FindObjectsInit.
    Module_->C_FindObjectsFinal(Session_);
  }
  Objects.resize(*Result == CKR_OK ? Found : 0);
  return Objects;
}

bool TokenSession::Attribute(CK_OBJECT_HANDLE Object, CK_ATTRIBUTE_TYPE Type, std::vector<uint8_t> *Value) {
  CK_ATTRIBUTE Query = {Type, nullptr, 0};
  // The first call has no buffer and only asks for the length. A length of (CK_ULONG)-1 means the
  // object lacks the attribute or will not reveal it.
  if (Module_->C_GetAttributeValue(Session_, Object, &Query, 1) != CKR_OK ||
      Query.ulValueLen == static_cast<CK_ULONG>(-1)) {
    return false;
  }
  Value->resize(Query.ulValueLen);
  Query.pValue = Value->data();
  return Module_->C_GetAttributeValue(Session_, Object, &Query, 1) == CKR_OK;
}

// Names an object for messages, such as "'release' (id 01)". An attribute that is empty or cannot
// be read counts as absent, so this does not fail.
std::string TokenSession::Describe(CK_OBJECT_HANDLE Object) {
  std::vector<uint8_t> Label, Id;
  const bool HasLabel = Attribute(Object, CKA_LABEL, &Label) && !Label.empty();
  const bool HasId = Attribute(Object, CKA_ID, &Id) && !Id.empty();
  return (HasLabel ? "'" + std::string(Label.begin(), Label.end()) + "'" : std::string("(no label)")) +
         (HasId ? " (id " + Hex(Id) + ")" : std::string());
}

// Succeeds only when exactly one object of Class has the URI's attributes; none and several both
// end in a message listing candidates.
bool TokenSession::FindKey(const TokenUri &Uri, CK_OBJECT_CLASS Class, CK_OBJECT_HANDLE *Object, std::string *Error) {
  CK_ULONG Count = 0;
  const CK_ATTRIBUTE *Named = p11_kit_uri_get_attributes(Uri.Uri(), &Count);
  // Points at the parameter Class, which lives as long as this call. The attributes taken from the
  // URI point into the URI's own memory, so Uri must stay alive during the search.
  CK_ATTRIBUTE ClassAttribute = {CKA_CLASS, &Class, sizeof(Class)};
  std::vector<CK_ATTRIBUTE> Template = {ClassAttribute};
  for (CK_ULONG I = 0; I < Count; I++) {
    // The URI's own type is left out because Class, chosen by the caller, is already in the
    // template and must not appear twice.
    if (Named[I].type != CKA_CLASS) {
      Template.push_back(Named[I]);
    }
  }
  CK_RV Result;
  // Asks for one more than will be named, nine, so that a ninth handle shows there are more than
  // eight without counting them all.
  const std::vector<CK_OBJECT_HANDLE> Matches = Find(Template, kObjectsNamed + 1, &Result);
  if (Result != CKR_OK) {
    *Error = "cannot search " + Token_ + ": " + Reason(Result);
    return false;
  }
  if (Matches.size() == 1) {
    *Object = Matches[0];
    return true;
  }
  // What matched, or what the URI could have named instead.
  const std::vector<CK_OBJECT_HANDLE> Seen =
      Matches.empty() ? Find({ClassAttribute}, kObjectsNamed + 1, &Result) : Matches;
  std::vector<std::string> Names;
  for (size_t I = 0; I < Seen.size() && I < kObjectsNamed; I++) {
    Names.push_back(Describe(Seen[I]));
  }
  const bool More = Seen.size() > kObjectsNamed;
  if (!Matches.empty()) {
    *Error = "it matches " +
             std::string(More ? "more than " + std::to_string(kObjectsNamed) : std::to_string(Matches.size())) + " " +
             ClassName(Class, true) + " on " + Token_ + ": " + Listed(Names, More) + "; name one with object= or id=";
    return false;
  }
  *Error = "no " + std::string(ClassName(Class, false)) + " on " + Token_ + " matches; " +
           (Names.empty() ? "the session sees none" : "the session sees " + Listed(Names, More)) +
           (LoggedIn_ ? "" : " (private objects show only after a login: a pin-source in the URI)");
  return false;
}

std::unique_ptr<host::SigningKey> TokenSession::PublicPartsOf(CK_OBJECT_HANDLE Object, std::string *Error) {
  const std::string Name = Describe(Object);
  CK_KEY_TYPE Type = 0;
  CK_ATTRIBUTE Query = {CKA_KEY_TYPE, &Type, sizeof(Type)};
  // The type has a fixed size, so one call with a ready buffer does. It is checked before the
  // modulus, because other key types have none and would give a less helpful message.
  if (Module_->C_GetAttributeValue(Session_, Object, &Query, 1) != CKR_OK) {
    *Error = "the object " + Name + " on " + Token_ + " gives no key type";
    return nullptr;
  }
  if (Type != CKK_RSA) {
    *Error = "the key " + Name + " on " + Token_ + " is " + KeyTypeName(Type) + " key, not an RSA key";
    return nullptr;
  }
  std::vector<uint8_t> Modulus, Exponent;
  // A private RSA key object can carry both attributes as well, which is how one handle gives both
  // the signer and its public key.
  if (!Attribute(Object, CKA_MODULUS, &Modulus) || !Attribute(Object, CKA_PUBLIC_EXPONENT, &Exponent)) {
    *Error = "the key " + Name + " on " + Token_ + " gives no modulus or public exponent";
    return nullptr;
  }
  std::string Why;
  // Judges size and exponent as for any other key; its reason gets the key and token names in
  // front.
  std::unique_ptr<host::SigningKey> Key = host::SigningKey::FromPublicParts(Modulus, Exponent, &Why);
  if (Key == nullptr) {
    *Error = "the key " + Name + " on " + Token_ + ": " + Why;
  }
  return Key;
}

std::vector<uint8_t> TokenSession::Sign(CK_OBJECT_HANDLE Object, CK_MECHANISM_TYPE Mechanism,
                                        const std::vector<uint8_t> &Input, std::string *Error) {
  CK_MECHANISM Chosen = {Mechanism, nullptr, 0};
  // 512 bytes hold the signature of an RSA key of up to 4096 bits. Length goes in as this capacity
  // and comes back as the bytes written.
  std::vector<uint8_t> Signature(512);
  CK_ULONG Length = static_cast<CK_ULONG>(Signature.size());
  CK_RV Result = Module_->C_SignInit(Session_, &Chosen, Object);
  // C_Sign is called only after C_SignInit has accepted the key and mechanism, and it completes
  // the signature in one call.
  if (Result == CKR_OK) {
    Result = Module_->C_Sign(Session_, const_cast<CK_BYTE *>(Input.data()), static_cast<CK_ULONG>(Input.size()),
                             Signature.data(), &Length);
  }
  if (Result != CKR_OK) {
    *Error = Token_ + " does not sign with the key " + Describe(Object) + ": " + Reason(Result);
    return {};
  }
  // Cuts the buffer to what the token wrote, 256 bytes for a 2048-bit key, so that the caller can
  // check the size.
  Signature.resize(Length);
  return Signature;
}

}  // namespace tools
