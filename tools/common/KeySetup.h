// The keys and key policy that pei-host gives the emulated platform: public
// keys read from PEM files for the key provider, and the key-policy HOB.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/KeyProviderPpi.h"
#include "host/Platform.h"

namespace tools {

// The moduli of the RSA-2048 public keys (e = 65537) in the PEM files Paths,
// in order, each 256 bytes least significant first ("-": standard input).
// False with LoadKey's one-line reason for the first file that cannot be read
// or holds no such key.
bool ReadKeyModuli(const std::vector<std::string> &Paths, std::vector<std::vector<uint8_t>> *Moduli,
                   std::string *Error);

// Serves Moduli[I] as key I through Provider.
void ServeKeys(host::KeyProviderPpi &Provider, const std::vector<std::vector<uint8_t>> &Moduli);

// Adds the key-policy HOB to P's list with PrimaryKeyOnly 1 when PrimaryOnly,
// else 0. False when the HOB list is full.
bool AddKeyPolicyHob(host::Platform &P, bool PrimaryOnly);

}  // namespace tools
