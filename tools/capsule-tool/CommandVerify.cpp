// capsule-tool verify --key PUB.pem [--key PUB2.pem] [--primary-only] CAPSULE:
// runs CapsuleAuthenticate of the module's real IA32 image, loaded in the
// emulated platform, on the capsule (with or without its "CapD" header) laid
// in emulated memory. The key provider serves the keys in the order given,
// key 0 first; --primary-only creates the key-policy HOB that allows key 0
// only. Prints the status's name; exit 0 only for EFI_SUCCESS, 1 for any other
// status or a fault of the module (named in one line), 2 for input that cannot
// be used.
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Generic/Pei/Capsule/CapsuleServices.h"
#include "host/FaultGuard.h"
#include "host/KeyProviderPpi.h"
#include "host/ModuleImage.h"
#include "support/KeyPolicyHob.h"
#include "tools/capsule-tool/ToolInputs.h"
#include "tools/common/CommandRegistry.h"

namespace {

// Where the capsule lies in emulated memory: the tools' part, above the
// first 16 MiB, with room for the largest capsule below 1 GiB.
constexpr uint32_t kCapsuleAddress = 0x01000000;
static_assert(kCapsuleAddress + tools::kMaxCapsuleBytes <= host::kUserMemoryEnd);

// The module tries key 0 and key 1 only.
constexpr size_t kMaxKeys = 2;

int RunVerify(const std::vector<std::string> &KeyPaths, bool PrimaryOnly, const std::string &CapsulePath) {
  if (KeyPaths.size() > kMaxKeys) {
    return tools::Refuse("verify", "at most two --key: the module asks for key 0 and key 1 only");
  }
  std::string Error;
  std::vector<std::unique_ptr<host::SigningKey>> Keys;
  for (const std::string &Path : KeyPaths) {
    Keys.push_back(tools::LoadKey(Path, false, &Error));
    if (Keys.back() == nullptr) {
      return tools::Refuse("verify", Error);
    }
  }
  std::vector<uint8_t> Capsule;
  if (!tools::ReadInput(CapsulePath, tools::kCapsuleLimit, &Capsule, &Error)) {
    return tools::Refuse("verify", Error);
  }

  std::vector<uint8_t> ImageFile;
  if (!tools::ReadInput(host::DefaultImagePath(), tools::kImageLimit, &ImageFile, &Error)) {
    return tools::Refuse("verify", "cannot read the module's image: " + Error);
  }
  host::Platform Platform;
  const auto Image = host::ModuleImage::LoadBytes(Platform, ImageFile, &Error);
  if (Image == nullptr) {
    return tools::Refuse("verify", "cannot load the module's image: " + Error);
  }
  auto *Authenticate = Image->Function<decltype(CapsuleAuthenticate)>("CapsuleAuthenticate");
  if (Authenticate == nullptr) {
    return tools::Refuse("verify", "the module's image exports no CapsuleAuthenticate");
  }
  host::KeyProviderPpi Provider(Platform);
  for (size_t I = 0; I < Keys.size(); I++) {
    Provider.SetKey(static_cast<uint32_t>(I), Keys[I]->ModulusLittleEndian());
  }
  if (PrimaryOnly && Platform.AddGuidHob(KeyPolicyHobGuid, {1}) == 0) {
    return tools::Refuse("verify", "the emulator's HOB list has no room for the key-policy HOB");
  }
  const uint64_t Mapped = Capsule.empty() ? host::kPageSize : Capsule.size();
  if (!Platform.Memory().MapUser(kCapsuleAddress, Mapped, &Error)) {
    return tools::Refuse("verify", "cannot place the capsule in emulated memory: " + Error);
  }
  if (!Capsule.empty()) {
    std::memcpy(host::PhysicalMemory::At(kCapsuleAddress), Capsule.data(), Capsule.size());
  }
  EFI_STATUS Status = EFI_SUCCESS;
  host::MemoryFault Fault;
  if (!host::RunGuarded(
          Platform.Memory(),
          [&] {
            Status = Authenticate(Platform.Services(), host::PhysicalMemory::At(kCapsuleAddress),
                                  static_cast<UINT32>(Capsule.size()));
          },
          &Fault)) {
    std::cerr << "capsule-tool verify: CapsuleAuthenticate faulted on "
              << host::DescribeFault(Fault, "the emulated memory") << "\n";
    return 1;
  }
  std::cout << host::StatusName(Status) << "\n";
  return Status == EFI_SUCCESS ? 0 : 1;
}

tools::CommandRegistrar Register([](CLI::App &App) {
  auto *Verify = App.add_subcommand(
      "verify", "Run the module's CapsuleAuthenticate (the real image, in the emulator) on a signed capsule");
  auto KeyPaths = std::make_shared<std::vector<std::string>>();
  auto PrimaryOnly = std::make_shared<bool>(false);
  auto CapsulePath = std::make_shared<std::string>();
  Verify->add_option("--key", *KeyPaths, "a PEM RSA-2048 public key; the first is key 0, a second key 1")
      ->required()
      ->allow_extra_args(false);
  Verify->add_flag("--primary-only", *PrimaryOnly, "create the key-policy HOB that allows key 0 only");
  Verify->add_option("CAPSULE", *CapsulePath, "the signed capsule, \"CapD\" header or not; - reads standard input")
      ->required();
  Verify->callback([=] {
    std::vector<std::string> Inputs = *KeyPaths;
    Inputs.push_back(*CapsulePath);
    tools::CheckOneStandardInput(Inputs);
    throw CLI::RuntimeError(RunVerify(*KeyPaths, *PrimaryOnly, *CapsulePath));
  });
});

}  // namespace
