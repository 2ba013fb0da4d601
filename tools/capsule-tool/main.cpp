// capsule-tool: builds, inspects and checks capsules with the module's own
// routines, run on the host. Each subcommand lives in a Command*.cpp file.
#include "tools/common/CommandRegistry.h"

namespace {

// The tool's own version, changed by hand with its interface; it names no
// build, so that two builds of one source print the same.
constexpr const char *kVersion = "capsule-tool 0.1.0";

}  // namespace

int main(int argc, char **argv) {
  CLI::App App{"capsule-tool: digests, signatures and capsules, computed by the capsule module's own code"};
  App.set_version_flag("--version", kVersion, "Print the version and exit");
  App.require_subcommand(1);
  return tools::RunTool(App, argc, argv);
}
