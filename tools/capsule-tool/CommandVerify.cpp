// capsule-tool verify --key PUB.pem [--key PUB2.pem] [--primary-only] CAPSULE:
// runs CapsuleAuthenticate of the module's real IA32 image, loaded in the
// emulated platform, on the capsule (with or without its "CapD" header) laid
// in emulated memory. The key provider serves the keys in the order given,
// key 0 first; --primary-only creates the key-policy HOB that allows key 0
// only. Prints the status's name (--json: {"status", "keys", "primary_only",
// "fault"}); exit 0 only for EFI_SUCCESS, 1 for any other status or a fault of
// the module (named in one line), 2 for input that cannot be used.
#include <nlohmann/json.hpp>

#include <iostream>
#include <string>
#include <vector>

#include "host/platform/StatusName.h"
#include "tools/capsule-tool/ModuleAuthenticate.h"
#include "tools/capsule-tool/ToolInputs.h"
#include "tools/common/CommandRegistry.h"
#include "tools/common/KeySetup.h"

namespace {

int RunVerify(const std::vector<std::string> &KeyPaths, bool PrimaryOnly, const std::string &CapsulePath, bool Json) {
  std::string Error;
  std::vector<std::vector<uint8_t>> Moduli;
  if (!tools::ReadKeyModuli(KeyPaths, &Moduli, &Error)) {
    return tools::Refuse("verify", Error);
  }
  std::vector<uint8_t> Capsule;
  if (!tools::ReadInput(CapsulePath, tools::kCapsuleLimit, &Capsule, &Error)) {
    return tools::Refuse("verify", Error);
  }
  const tools::ModuleVerdict Verdict = tools::AuthenticateWithModule(Capsule, Moduli, PrimaryOnly);
  if (Verdict.Ended == tools::ModuleVerdict::Outcome::Unusable) {
    return tools::Refuse("verify", Verdict.Reason);
  }
  const bool Returned = Verdict.Ended == tools::ModuleVerdict::Outcome::Returned;
  if (Json) {
    std::cout << nlohmann::ordered_json{{"status", Returned ? nlohmann::ordered_json(host::StatusName(Verdict.Status))
                                                            : nlohmann::ordered_json(nullptr)},
                                        {"keys", KeyPaths.size()},
                                        {"primary_only", PrimaryOnly},
                                        {"fault", Returned ? nlohmann::ordered_json(nullptr)
                                                           : nlohmann::ordered_json(Verdict.Reason)}}
                     .dump()
              << "\n";
  } else if (Returned) {
    std::cout << host::StatusName(Verdict.Status) << "\n";
  }
  if (!Returned) {
    std::cout.flush();
    std::cerr << "capsule-tool verify: " << Verdict.Reason << "\n";
    return 1;
  }
  return Verdict.Status == EFI_SUCCESS ? 0 : 1;
}

tools::CommandRegistrar Register([](CLI::App &App) {
  auto *Verify = App.add_subcommand(
      "verify", "Run the module's CapsuleAuthenticate (the real image, in the emulator) on a signed capsule");
  auto KeyPaths = std::make_shared<std::vector<std::string>>();
  auto PrimaryOnly = std::make_shared<bool>(false);
  auto CapsulePath = std::make_shared<std::string>();
  Verify
      ->add_option("--key", *KeyPaths,
                   "an RSA-2048 public key: a PEM file or a pkcs11: URI; the first is key 0, a second key 1")
      ->type_name("FILE|URI")
      ->required()
      ->allow_extra_args(false);
  Verify->add_flag("--primary-only", *PrimaryOnly, "create the key-policy HOB that allows key 0 only");
  Verify->add_option("CAPSULE", *CapsulePath, "the signed capsule, \"CapD\" header or not; - reads standard input")
      ->type_name("FILE")
      ->required();
  auto Json = std::make_shared<bool>(false);
  Verify->add_flag("--json", *Json, "print one JSON object: the status, the keys' count, the policy, the fault");
  Verify->callback([=] {
    std::vector<std::string> Inputs = *KeyPaths;
    Inputs.push_back(*CapsulePath);
    tools::CheckOneStandardInput(Inputs);
    throw CLI::RuntimeError(RunVerify(*KeyPaths, *PrimaryOnly, *CapsulePath, *Json));
  });
});

}  // namespace
