// The options that pei-host replay and capsule-board replay share, with one
// help text and one refusal: the keys of the key provider and the policy of
// the key-policy HOB that replay creates only with keys.
#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

#include "tools/common/HandOffLimit.h"

namespace tools {

// --key (into *KeyPaths) and --primary-only (into *PrimaryOnly) on Replay.
inline void AddReplayKeyOptions(CLI::App *Replay, std::vector<std::string> *KeyPaths, bool *PrimaryOnly) {
  Replay
      ->add_option("--key", *KeyPaths,
                   "an RSA-2048 public key (a PEM file or a pkcs11: URI) for the key provider: key 0, and a "
                   "second key 1. With keys, a capsule of more than " +
                       std::to_string(kMaxHandOffCapsuleBytes) + " bytes, more than the hand-off holds, is refused")
      ->type_name("FILE|URI");
  Replay->add_flag("--primary-only", *PrimaryOnly,
                   "the key-policy HOB that --key creates says PrimaryKeyOnly 1 instead of 0");
}

// The usage error of --primary-only without --key: the key-policy HOB it
// shapes is only created with keys.
inline void RefusePolicyWithoutKeys(bool PrimaryOnly, const std::vector<std::string> &KeyPaths) {
  if (PrimaryOnly && KeyPaths.empty()) {
    throw CLI::ValidationError("--primary-only", "needs --key: replay creates the key-policy HOB only with keys");
  }
}

}  // namespace tools
