#include "tools/common/TokenUri.h"

#include <p11-kit/pkcs11.h>
#include <p11-kit/uri.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <vector>

namespace tools {

namespace {

constexpr const char kScheme[] = "pkcs11:";

// The attribute names of one part of a URI (the path, split at ';', or the
// query, split at '&'), in order, as written: RFC 7512 does not encode names.
std::vector<std::string> AttributeNames(const std::string &Part, char Separator) {
  std::vector<std::string> Names;
  size_t At = 0;
  while (At <= Part.size()) {
    size_t End = Part.find(Separator, At);
    if (End == std::string::npos) {
      End = Part.size();
    }
    const std::string Item = Part.substr(At, End - At);
    if (!Item.empty()) {
      Names.push_back(Item.substr(0, Item.find('=')));
    }
    At = End + 1;
  }
  return Names;
}

// The attribute names of a pkcs11: URI, its path's and its query's.
struct UriNames {
  std::vector<std::string> Path;
  std::vector<std::string> Query;
};

UriNames NamesOf(const std::string &Text) {
  const std::string Rest = Text.substr(sizeof(kScheme) - 1);
  const size_t Query = Rest.find('?');
  UriNames Names;
  Names.Path = AttributeNames(Rest.substr(0, Query), ';');
  if (Query != std::string::npos) {
    Names.Query = AttributeNames(Rest.substr(Query + 1), '&');
  }
  return Names;
}

bool HoldsPinValue(const UriNames &Names) {
  for (const std::vector<std::string> *Part : {&Names.Path, &Names.Query}) {
    if (std::find(Part->begin(), Part->end(), "pin-value") != Part->end()) {
      return true;
    }
  }
  return false;
}

// Why Names cannot serve, or empty: p11-kit keeps the last of a path
// attribute named twice and passes unknown query attributes by, so a URI that
// says two things, or misspells module-path, would quietly name another key
// or module.
std::string NamesRefusal(const UriNames &Names) {
  std::set<std::string> Seen;
  for (const std::string &Name : Names.Path) {
    if (!Seen.insert(Name).second) {
      return "it names " + Name + " twice";
    }
  }
  for (const std::string &Name : Names.Query) {
    if (Name == "module-name") {
      return "it names the module by module-name, which this tool does not look up; give its file as module-path";
    }
    if (Name != "pin-source" && Name != "module-path") {
      return "its query attribute " + Name + " is not one this tool knows (pin-source, module-path)";
    }
    if (!Seen.insert("?" + Name).second) {
      return "it names " + Name + " twice";
    }
  }
  return "";
}

// The file a pin-source names: "file:PATH", "file://PATH" with PATH absolute,
// or a bare path. Empty for any other scheme.
std::string PinFileOf(const std::string &Source) {
  const std::string File = "file:";
  if (Source.compare(0, File.size(), File) != 0) {
    return Source.find(':') == std::string::npos || Source[0] == '/' || Source[0] == '.' ? Source : "";
  }
  const std::string Path = Source.substr(File.size());
  if (Path.compare(0, 2, "//") == 0) {
    return Path.size() > 2 && Path[2] == '/' ? Path.substr(2) : "";  // file:///x, not file://host/x
  }
  return Path;
}

}  // namespace

bool IsTokenUri(const std::string &Name) { return Name.compare(0, sizeof(kScheme) - 1, kScheme) == 0; }

std::unique_ptr<TokenUri> TokenUri::Parse(const std::string &Text, std::string *Error) {
  const UriNames Names = NamesOf(Text);
  // Said before anything else, and without the URI, which holds the PIN.
  if (HoldsPinValue(Names)) {
    *Error =
        "a pkcs11: URI that holds the PIN (pin-value) is refused, so that no PIN rides on a command line; "
        "give it in a file, with --pin-file FILE or pin-source=FILE in the URI";
    return nullptr;
  }
  if (const std::string Refusal = NamesRefusal(Names); !Refusal.empty()) {
    *Error = "key '" + Text + "': " + Refusal;
    return nullptr;
  }
  std::unique_ptr<TokenUri> Parsed(new TokenUri(p11_kit_uri_new(), Text));
  const int Result = p11_kit_uri_parse(Text.c_str(), P11_KIT_URI_FOR_ANY, Parsed->Uri_);
  if (Result != P11_KIT_URI_OK) {
    *Error = "key '" + Text + "' is no pkcs11: URI that p11-kit can read: " + p11_kit_uri_message(Result);
    return nullptr;
  }
  if (p11_kit_uri_any_unrecognized(Parsed->Uri_)) {
    *Error = "key '" + Text + "': it has a path attribute p11-kit does not know, so it would match nothing";
    return nullptr;
  }
  if (const char *Source = p11_kit_uri_get_pin_source(Parsed->Uri_)) {
    Parsed->PinSource_ = PinFileOf(Source);
    if (Parsed->PinSource_.empty()) {
      *Error = "key '" + Text + "': pin-source must name a file (file:PATH or PATH)";
      return nullptr;
    }
  }
  return Parsed;
}

TokenUri::~TokenUri() { p11_kit_uri_free(Uri_); }

std::string TokenUri::ModulePath(std::string *Source) const {
  if (const char *Path = p11_kit_uri_get_module_path(Uri_)) {
    *Source = "the URI's module-path";
    return Path;
  }
  if (const char *Path = std::getenv(kPkcs11ModuleVariable); Path != nullptr && *Path != '\0') {
    *Source = kPkcs11ModuleVariable;
    return Path;
  }
  *Source = "no module-path or " + std::string(kPkcs11ModuleVariable) + " given";
  return "";
}

bool TokenUri::ObjectClass(unsigned long *Class) const {
  const CK_ATTRIBUTE *Attribute = p11_kit_uri_get_attribute(Uri_, CKA_CLASS);
  if (Attribute == nullptr || Attribute->pValue == nullptr || Attribute->ulValueLen != sizeof(CK_OBJECT_CLASS)) {
    return false;
  }
  *Class = *static_cast<const CK_OBJECT_CLASS *>(Attribute->pValue);
  return true;
}

}  // namespace tools
