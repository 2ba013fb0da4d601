// capsule-board flash --out FLASH --key PUB.pem [--key PUB.pem] [--primary-only] [--volume FV]:
// a new flash image for the board: the boot block (the board's ROM) with the
// keys (key 0, key 1) and the key policy in its key record, slot A holding
// FV (by default the built-in volume) and active, slot B erased, the
// variable store formatted. Written whole or not at all. Exit 0, or 2 for
// unusable input.
#include <cstdio>

#include "host/scenario/CapsuleUpdate.h"
#include "tools/capsule-board/FlashFiles.h"
#include "tools/capsule-board/FlashImage.h"
#include "tools/common/CommandRegistry.h"
#include "tools/common/KeySetup.h"
#include "tools/common/PlatformOption.h"

namespace {

struct FlashOptions {
  host::PlatformKind Kind = host::PlatformKind::Framework;
  std::string Out;
  std::vector<std::string> KeyPaths;
  bool PrimaryOnly = false;
  std::string VolumePath;
};

int Refuse(const std::string &Reason) {
  std::fprintf(stderr, "capsule-board flash: %s\n", Reason.c_str());
  return 2;
}

int RunFlash(const FlashOptions &Options) {
  tools::FlashImageInputs Inputs;
  std::string Error;
  if (!tools::ReadKeyModuli(Options.KeyPaths, &Inputs.Keys, &Error) || !tools::ReadBoardRom(&Inputs.Rom, &Error)) {
    return Refuse(Error);
  }
  if (Options.VolumePath.empty()) {
    Inputs.Volume = host::DefaultCapsule();
  } else if (!tools::ReadSlotVolume(Options.VolumePath, &Inputs.Volume, &Error)) {
    return Refuse(Error);
  }
  Inputs.PrimaryOnly = Options.PrimaryOnly;
  Inputs.PiPlatform = Options.Kind == host::PlatformKind::Pi;
  std::vector<uint8_t> Image;
  if (!tools::BuildFlashImage(Inputs, &Image, &Error) || !tools::WriteFlashFile(Options.Out, Image, &Error)) {
    return Refuse(Error);
  }
  return 0;
}

tools::CommandRegistrar Register([](CLI::App &App) {
  auto *Flash = App.add_subcommand(
      "flash",
      "Write a new flash image for the board (4 MiB, for -drive if=pflash): the boot block (the board's ROM)\n"
      "with the keys and the key policy, slot A holding FV (the built-in volume by default) and active, slot B\n"
      "empty, the variable store formatted. The image is written whole or not at all.");
  static FlashOptions Options;
  Flash->add_option("--out", Options.Out, "the flash image to write; - writes standard output")
      ->type_name("FILE")
      ->required()
      ->check(tools::NonEmptyPath("file"));
  Flash
      ->add_option("--key", Options.KeyPaths,
                   "an RSA-2048 public key (a PEM file or a pkcs11: URI): key 0, and with a second --key, key 1; - "
                   "reads standard input")
      ->type_name("FILE|URI")
      ->required();
  Flash->add_flag("--primary-only", Options.PrimaryOnly, "the key policy allows key 0 only (PrimaryKeyOnly 1)");
  tools::AddPlatformOption(*Flash, &Options.Kind);
  Flash->add_option("--volume", Options.VolumePath, "slot A's firmware volume, at most 1 MiB; - reads standard input")
      ->type_name("FILE")
      ->check(tools::NonEmptyPath("file"));
  Flash->callback([] {
    if (Options.KeyPaths.size() > 2) {
      throw CLI::ValidationError("--key", "the boot block holds two keys at most: key 0 and key 1");
    }
    std::vector<std::string> Inputs = Options.KeyPaths;
    Inputs.push_back(Options.VolumePath);
    tools::CheckOneStandardInput(Inputs);
    throw CLI::RuntimeError(RunFlash(Options));
  });
});

}  // namespace
