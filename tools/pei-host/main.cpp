// pei-host: boots the emulated PEI platform with the capsule module's real
// IA32 image in flash and drives it. With no subcommand it runs the boot:
// the module executes in place from flash, publishes CapsulePpi, and once the
// file loader is installed shadows itself into memory and re-publishes
// CapsulePpi from the copy. On a flash-update boot (the default) it then
// hands the module a capsule scattered through memory, the built-in one
// unless --capsule names another, and has CapsulePpi gather it. Further
// subcommands live in Command*.cpp files.
#include <cstdio>
#include <iostream>

#include "host/Boot.h"
#include "host/CapsuleUpdate.h"
#include "host/FileBytes.h"
#include "tools/common/CommandRegistry.h"

namespace {

struct CapsuleChoice {
  std::string Path;  // empty: the built-in capsule
  bool Skip = false;
};

int RunBoot(const host::BootOptions &Options, const CapsuleChoice &Choice) {
  host::CapsuleUpdateOptions Update;
  std::string Error;
  const bool RunUpdate = Options.BootMode == BOOT_ON_FLASH_UPDATE && !Choice.Skip;
  if (RunUpdate) {
    if (Choice.Path.empty()) {
      Update.Capsule = host::DefaultCapsule();
    } else if (!host::ReadFileBytes(Choice.Path, &Update.Capsule, &Error)) {
      std::fprintf(stderr, "pei-host: %s\n", Error.c_str());
      return 2;
    }
  }
  host::Platform Platform;
  host::BootResult Result;
  if (!host::BootModule(Platform, Options, &Result, std::cout, &Error)) {
    std::cout.flush();
    std::fprintf(stderr, "pei-host: boot failed: %s\n", Error.c_str());
    return 1;
  }
  if (RunUpdate) {
    std::cout << "capsule update with " << (Choice.Path.empty() ? "the built-in capsule" : Choice.Path) << "\n";
    if (!host::RunCapsuleUpdate(Platform, Update, std::cout, &Error)) {
      std::cout.flush();
      std::fprintf(stderr, "pei-host: capsule update failed: %s\n", Error.c_str());
      return 1;
    }
  }
  std::cout << "boot complete\n";
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  CLI::App App{
      "pei-host: boots the emulated PEI platform with the capsule module's IA32 image in flash.\n"
      "Without a subcommand: enters the module in place from flash, checks that it publishes CapsulePpi,\n"
      "installs the file loader, and checks that the module shadows itself into memory and re-publishes\n"
      "CapsulePpi from the copy (on S3 resume it must stay in flash). On a flash-update boot (the\n"
      "default) it then scatters a capsule through memory as an operating system leaves it, points\n"
      "\"CapsuleUpdateData\" at its descriptor list, and has CapsulePpi check for the update and gather\n"
      "it, checking the gathered image byte for byte. Prints a short log; exits 0 on success, else 1\n"
      "(2 for unreadable input) with a one-line reason."};
  host::BootOptions Options;
  Options.BootMode = BOOT_ON_FLASH_UPDATE;
  CapsuleChoice Choice;
  App.add_option("--ffs", Options.FfsPath, "the module's firmware file (default: the built CapsulePei.ffs)");
  App.add_option("--boot-mode", Options.BootMode,
                 "the boot mode, as a number: 0 full configuration, 0x11 S3 resume, 0x12 flash update")
      ->default_val(Options.BootMode);
  App.add_flag("--no-file-loader{false}", Options.InstallFileLoader,
               "stop after the entry point, without installing the file loader");
  App.add_option("--capsule", Choice.Path, "the capsule to gather on a flash-update boot (default: a built-in one)");
  App.add_flag("--no-capsule", Choice.Skip, "on a flash-update boot, stop after shadowing");
  App.require_subcommand(0, 1);
  App.callback([&] {
    if (App.get_subcommands().empty()) {
      throw CLI::RuntimeError(RunBoot(Options, Choice));
    }
  });
  return tools::RunTool(App, argc, argv);
}
