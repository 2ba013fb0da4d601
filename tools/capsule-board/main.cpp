// capsule-board: boots the board's ROM in QEMU's pc machine (TCG), the module
// executing in place from the ROM near 4 GiB and shadowed into RAM, and drives
// it from outside: inputs through fw_cfg and QEMU's generic loader, the log
// and the results from the serial port, memory read back through QMP, the
// exit value from the isa-debug-exit device. The commands (run, replay, flash,
// show, update) live in Command*.cpp files; run and replay take the
// interfaces and exit codes of pei-host's.
#include "tools/common/CommandRegistry.h"

namespace {

// The tool's own version, changed by hand with its interface; it names no
// build, so that two builds of one source print the same.
constexpr const char *kVersion = "capsule-board 0.1.0";

}  // namespace

int main(int argc, char **argv) {
  CLI::App App{
      "capsule-board: runs the capsule module on a real machine, QEMU's pc machine under TCG: a boot ROM\n"
      "of the project's (reset vector, protected mode, a minimal PEI Foundation) enters the module in\n"
      "place from the ROM, the module shadows itself into RAM, and the capsule services run in ring 0.\n"
      "Needs qemu-system-i386 (CAPSULE_BOARD_QEMU names another)."};
  App.set_version_flag("--version", kVersion, "Print the version and exit");
  App.require_subcommand(1, 1);
  return tools::RunTool(App, argc, argv);
}
