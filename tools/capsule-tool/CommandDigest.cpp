// capsule-tool digest --alg sha1|sha256|sha512 FILE [--json]: the lowercase
// hex digest of FILE ("-": standard input), streamed through the module's own
// Init, Update and Final steps, so that an input of any size hashes in a few
// KiB of memory. --json: {"algorithm", "file", "digest"}.
#include <nlohmann/json.hpp>

#include <iostream>
#include <string>
#include <vector>

#include "tools/capsule-tool/ModuleDigest.h"
#include "tools/capsule-tool/ToolInputs.h"
#include "tools/common/CommandRegistry.h"

namespace {

// Pairs a name accepted by --alg with the module's algorithm id; Name is also what the JSON
// reports as "algorithm".
struct DigestAlgorithm {
  const char *Name;
  HASH_ALGORITHM Id;
};

constexpr DigestAlgorithm kAlgorithms[] = {
    {"sha1", HASH_ALGORITHM_SHA1},
    {"sha256", HASH_ALGORITHM_SHA256},
    {"sha512", HASH_ALGORITHM_SHA512},
};

// Returns the exit code: 0 once the digest is printed, otherwise what tools::Refuse returns.
int RunDigest(const std::string &AlgorithmName, const std::string &Path, bool Json) {
  const DigestAlgorithm *Algorithm = nullptr;
  for (const DigestAlgorithm &A : kAlgorithms) {
    // Compares the text exactly, case included, so "SHA256" matches no entry and is refused below.
    if (AlgorithmName == A.Name) {
      Algorithm = &A;
    }
  }
  if (Algorithm == nullptr) {
    return tools::Refuse("digest", "unknown algorithm '" + AlgorithmName + "' (use sha1, sha256 or sha512)");
  }
  tools::InputStream In;
  std::string Error;
  std::vector<uint8_t> Digest;
  // The input is hashed only if it opened; either step reports through Error, so one refusal
  // serves both, and no digest is printed after a failure.
  if (!tools::OpenInput(&In, Path, tools::kDigestInputLimit, &Error) ||
      !tools::DigestStream(Algorithm->Id, In, &Digest, &Error)) {
    return tools::Refuse("digest", Error);
  }
  if (Json) {
    // ordered_json keeps the keys in the order written here, where plain json would sort them.
    std::cout << nlohmann::ordered_json{{"algorithm", Algorithm->Name},
                                        {"file", tools::InputName(Path)},
                                        {"digest", tools::Hex(Digest)}}
                     .dump()
              << "\n";
  } else {
    std::cout << tools::Hex(Digest) << "\n";
  }
  return 0;
}

tools::CommandRegistrar Register([](CLI::App &App) {
  auto *Digest = App.add_subcommand("digest", "Print the digest of a file, computed by the module's SHA code");
  // The options hold references to these values and fill them at parse time, after this function
  // has returned; the callback's copies of the shared pointers keep them alive.
  auto AlgorithmName = std::make_shared<std::string>();
  auto Path = std::make_shared<std::string>();
  Digest->add_option("--alg", *AlgorithmName, "sha1, sha256 or sha512")->type_name("NAME")->required();
  Digest->add_option("FILE", *Path, "the file to hash, of any size; - reads standard input")->type_name("")->required();
  auto Json = std::make_shared<bool>(false);
  Digest->add_flag("--json", *Json, "print one JSON object: the algorithm, the file and the digest");
  // The exit code leaves through the exception, even 0 for success.
  Digest->callback([=] { throw CLI::RuntimeError(RunDigest(*AlgorithmName, *Path, *Json)); });
});

}  // namespace
