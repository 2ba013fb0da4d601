// Key files that a tool's user names: PEM RSA-2048 keys with e = 65537, read
// within a bound and refused with a reason that says what the file holds when
// it is not such a key.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "host/scenario/CapsuleSigning.h"
#include "tools/common/InputLimits.h"

namespace tools {

// The key in the PEM file at Path ("-": standard input), or, without
// NeedPrivate, the public key on a token that the pkcs11: URI Path names
// (LoadTokenPublicKey): the one routine every tool reads a key given to it by.
// Null with a one-line reason naming the file or URI and what it holds when
// it is not an RSA-2048 key with e = 65537 (or is none, or several), or, with
// NeedPrivate, when it holds only a public key or is a token's.
std::unique_ptr<host::SigningKey> LoadKey(const std::string &Path, bool NeedPrivate, std::string *Error);

}  // namespace tools
