// pei-host: boots the emulated PEI platform with the capsule module's real
// IA32 image in flash and drives it. With no subcommand it runs the boot:
// the module executes in place from flash, publishes CapsulePpi, and once the
// file loader is installed shadows itself into memory and re-publishes
// CapsulePpi from the copy. Further subcommands live in Command*.cpp files.
#include <cstdio>
#include <iostream>

#include "host/Boot.h"
#include "tools/common/CommandRegistry.h"

namespace {

int RunBoot(const host::BootOptions &Options) {
  host::Platform Platform;
  host::BootResult Result;
  std::string Error;
  if (!host::BootModule(Platform, Options, &Result, std::cout, &Error)) {
    std::cout.flush();
    std::fprintf(stderr, "pei-host: boot failed: %s\n", Error.c_str());
    return 1;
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
      "CapsulePpi from the copy (on S3 resume it must stay in flash). Prints a short log; exits 0 on\n"
      "success, else 1 with a one-line reason."};
  host::BootOptions Options;
  App.add_option("--ffs", Options.FfsPath, "the module's firmware file (default: the built CapsulePei.ffs)");
  App.add_option("--boot-mode", Options.BootMode,
                 "the boot mode, as a number: 0 full configuration, 0x11 S3 resume, 0x12 flash update")
      ->default_val(Options.BootMode);
  App.add_flag("--no-file-loader{false}", Options.InstallFileLoader,
               "stop after the entry point, without installing the file loader");
  App.require_subcommand(0, 1);
  App.callback([&] {
    if (App.get_subcommands().empty()) {
      throw CLI::RuntimeError(RunBoot(Options));
    }
  });
  return tools::RunTool(App, argc, argv);
}
