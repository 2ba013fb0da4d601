/*
 * Takes public keys from the user's paths to the key provider, where a path's position becomes its
 * key index, and passes the key policy on in a HOB.
 */
#include "tools/common/KeySetup.h"

#include "host/scenario/CapsuleSigning.h"
#include "support/KeyPolicyHob.h"
#include "tools/common/KeyFile.h"

namespace tools {

bool ReadKeyModuli(const std::vector<std::string> &Paths, std::vector<std::vector<uint8_t>> *Moduli,
                   std::string *Error) {
  if (Paths.size() > kMaxServedKeys) {
    *Error = "at most two --key: the module asks for key 0 and key 1 only, so a third would never be tried";
    return false;
  }
  for (const std::string &Path : Paths) {
    const std::unique_ptr<host::SigningKey> Key = LoadKey(Path, false, Error);
    if (Key == nullptr) {
      return false;
    }
    // Appends without clearing: an entry already in Moduli would shift the indexes ServeKeys
    // gives, and keys read before a failure stay in it.
    Moduli->push_back(Key->ModulusLittleEndian());
  }
  return true;
}

void ServeKeys(host::EmulatedKeyProviderPpi &Provider, const std::vector<std::vector<uint8_t>> &Moduli) {
  for (size_t I = 0; I < Moduli.size(); I++) {
    Provider.SetKey(static_cast<uint32_t>(I), Moduli[I]);
  }
}

bool AddKeyPolicyHob(host::Platform &P, bool PrimaryOnly) {
  // Zeroed first, as every byte of the struct is copied into the HOB.
  KEY_POLICY_HOB_DATA Policy = {};
  Policy.PrimaryKeyOnly = PrimaryOnly ? 1 : 0;
  const auto *Bytes = reinterpret_cast<const uint8_t *>(&Policy);
  return P.Hobs().AddGuidHob(KeyPolicyHobGuid, std::vector<uint8_t>(Bytes, Bytes + sizeof(Policy))) != 0;
}

}  // namespace tools
