// capsule-tool: builds, inspects and checks capsules with the module's own
// routines, run on the host. Each subcommand lives in a Command*.cpp file.
#include "tools/common/CommandRegistry.h"

int main(int argc, char **argv) {
  CLI::App App{"capsule-tool: digests, signatures and capsules, computed by the capsule module's own code"};
  App.require_subcommand(1);
  return tools::RunTool(App, argc, argv);
}
