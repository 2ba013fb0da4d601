// The options that pei-host and capsule-board share, with one help text and
// one refusal: replay's keys of the key provider and the policy of the
// key-policy HOB that it creates only with keys, and the gather's picture.
#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

#include "tools/common/CommandRegistry.h"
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

// --map (into *Path) on Command, for main jobs and replays alike; Note, when
// given, says what this machine's picture lacks.
inline CLI::Option *AddMapOption(CLI::App *Command, std::string *Path, const std::string &Note = "") {
  return Command
      ->add_option("--map", *Path,
                   "draw the gather as an SVG picture: the range to scale, its areas, the blocks and arrays "
                   "before and after, each copy as an arrow" +
                       Note + "; - writes it to standard output, the report then to standard error")
      ->type_name("FILE")
      ->check(NonEmptyPath("file"));
}

// The usage error of --primary-only without --key: the key-policy HOB it
// shapes is only created with keys.
inline void RefusePolicyWithoutKeys(bool PrimaryOnly, const std::vector<std::string> &KeyPaths) {
  if (PrimaryOnly && KeyPaths.empty()) {
    throw CLI::ValidationError("--primary-only", "needs --key: replay creates the key-policy HOB only with keys");
  }
}

}  // namespace tools
