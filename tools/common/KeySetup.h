// The keys and key policy that pei-host gives the emulated platform: public
// keys read from PEM files for the key provider, and the key-policy HOB.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/platform/EmulatedKeyProviderPpi.h"
#include "host/platform/Platform.h"

namespace tools {

// The module asks the key provider for key 0 and key 1 only: a third key would
// never be tried.
constexpr size_t kMaxServedKeys = 2;

// The moduli of the RSA-2048 public keys (e = 65537) that Paths name, in
// order, each 256 bytes least significant first: PEM files ("-": standard
// input) or pkcs11: URIs, each read by LoadKey. False with a one-line reason
// when Paths names more than kMaxServedKeys keys (before any is read), or
// with LoadKey's for the first that cannot be read or is no such key.
bool ReadKeyModuli(const std::vector<std::string> &Paths, std::vector<std::vector<uint8_t>> *Moduli,
                   std::string *Error);

// Serves Moduli[I] as key I through Provider.
void ServeKeys(host::EmulatedKeyProviderPpi &Provider, const std::vector<std::vector<uint8_t>> &Moduli);

// Adds the key-policy HOB to P's list with PrimaryKeyOnly 1 when PrimaryOnly,
// else 0. False when the HOB list is full.
bool AddKeyPolicyHob(host::Platform &P, bool PrimaryOnly);

}  // namespace tools
