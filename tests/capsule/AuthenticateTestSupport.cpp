/*
 * Signs a sample capsule on the first request for each signer and keeps it; std::map leaves
 * returned references valid as further signers are added.
 */
#include "AuthenticateTestSupport.h"

#include <map>

namespace capsule_test {

const std::vector<uint8_t> &Signed(uint32_t Signer) {
  static std::map<uint32_t, std::vector<uint8_t>> Capsules;
  std::vector<uint8_t> &Capsule = Capsules[Signer];
  if (Capsule.empty()) {
    Capsule = host::SignCapsule(SampleVolume(kVolumeBytes, 7), CachedKey(Signer));
  }
  return Capsule;
}

std::vector<uint8_t> Modulus(uint32_t Key) { return CachedKey(Key).ModulusLittleEndian(); }

}  // namespace capsule_test
