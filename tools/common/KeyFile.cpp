/*
 * Chooses a key's source by the form of its path: a token URI goes to the token loader, while any
 * other path is read within a limit, parsed as PEM and checked for the half the caller needs.
 */
#include "tools/common/KeyFile.h"

#include <vector>

#include "tools/common/TokenKey.h"
#include "tools/common/TokenUri.h"

namespace tools {

std::unique_ptr<host::SigningKey> LoadKey(const std::string &Path, bool NeedPrivate, std::string *Error) {
  if (IsTokenUri(Path)) {
    if (NeedPrivate) {
      *Error =
          "key '" + Path + "': a token's private key never leaves the token, where capsule-tool sign signs with it";
      return nullptr;
    }
    return LoadTokenPublicKey(Path, Error);
  }
  std::vector<uint8_t> Pem;
  if (!ReadInput(Path, kKeyFileLimit, &Pem, Error)) {
    return nullptr;
  }
  // FromPem reports into Reason, not Error, so its message gets the file's name here.
  const std::string Name = Path == "-" ? "standard input" : "'" + Path + "'";
  std::string Reason;
  std::unique_ptr<host::SigningKey> Key = host::SigningKey::FromPem(Pem, &Reason);
  if (Key == nullptr) {
    *Error = "key file " + Name + ": " + Reason;
    return nullptr;
  }
  if (NeedPrivate && !Key->HasPrivateKey()) {
    *Error = "key file " + Name + " holds a public key only; signing takes the private key";
    return nullptr;
  }
  return Key;
}

}  // namespace tools
