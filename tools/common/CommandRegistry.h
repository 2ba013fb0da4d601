// Subcommands of a tool register themselves from their own source files, so a
// tool grows by adding a file. Each file defines one static CommandRegistrar:
//
//   static tools::CommandRegistrar Register([](CLI::App &App) {
//     auto *Digest = App.add_subcommand("digest", "...");
//     ...
//     Digest->callback([=] { throw CLI::RuntimeError(RunDigest(...)); });
//   });
//
// A command reports its exit code by throwing CLI::RuntimeError(code) from its
// callback (CLI11's own way to end a run with a code); main prints nothing more.
#pragma once

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tools {

using CommandSetup = std::function<void(CLI::App &)>;

inline std::vector<CommandSetup> &RegisteredCommands() {
  static std::vector<CommandSetup> Commands;
  return Commands;
}

struct CommandRegistrar {
  explicit CommandRegistrar(CommandSetup Setup) { RegisteredCommands().push_back(std::move(Setup)); }
};

// Refuses an empty value for an option that names a file or folder (What:
// "folder"); it shows nothing in the help.
inline CLI::Validator NonEmptyPath(const std::string &What) {
  return CLI::Validator(
      [What](std::string &Value) { return Value.empty() ? "an empty path names no " + What : std::string(); }, "");
}

// A usage error when "-" (standard input) names more than one of Inputs:
// one stream cannot feed two of them.
inline void CheckOneStandardInput(const std::vector<std::string> &Inputs) {
  if (std::count(Inputs.begin(), Inputs.end(), "-") > 1) {
    throw CLI::ValidationError("-", "standard input can feed one input only, and it is named for more than one");
  }
}

// A usage error when "-" (standard output) names more than one of Outputs:
// one stream cannot carry two files.
inline void CheckOneStandardOutput(const std::vector<std::string> &Outputs) {
  if (std::count(Outputs.begin(), Outputs.end(), "-") > 1) {
    throw CLI::ValidationError("-", "standard output can carry one output only, and it is named for more than one");
  }
}

// Options that shape the update path only are refused with this reason on a
// boot that runs none.
inline constexpr const char *kRefusedOffFlashUpdate =
    "is refused: a boot that is not a flash update (--boot-mode 0x12) runs no update path to use it";

// A usage error naming the first of Options that was given, with Why ("is
// refused with --no-capsule, ..."): the run would not use it.
inline void RefuseGivenOptions(const std::vector<CLI::Option *> &Options, const std::string &Why) {
  for (CLI::Option *Each : Options) {
    if (Each->count() > 0) {
      throw CLI::ValidationError(Each->get_name(), Why);
    }
  }
}

// The usage error of a main job's --primary-only with --no-policy-hob.
inline void RefusePrimaryOnlyWithoutHob(bool PrimaryOnly, bool NoPolicyHob) {
  if (PrimaryOnly && NoPolicyHob) {
    throw CLI::ValidationError("--primary-only", "needs the key-policy HOB that --no-policy-hob leaves out");
  }
}

// Parses the command line into App with every registered command and runs it.
// Returns the process exit code: the command's, 0 for --help and --version, 2
// for a usage error (CLI11 prints the one-line reason).
inline int RunTool(CLI::App &App, int argc, char **argv) {
  for (const auto &Setup : RegisteredCommands()) {
    Setup(App);
  }
  try {
    App.parse(argc, argv);
  } catch (const CLI::RuntimeError &Done) {
    return Done.get_exit_code();
  } catch (const CLI::CallForHelp &Help) {
    return App.exit(Help);
  } catch (const CLI::CallForAllHelp &Help) {
    return App.exit(Help);
  } catch (const CLI::ParseError &Error) {
    // --version ends the parse the same way, with code 0.
    if (Error.get_exit_code() == 0) {
      return App.exit(Error);
    }
    // A usage error is one line, named for the tool, like every other refusal.
    const std::string Tool = std::filesystem::path(App.get_name()).filename().string();
    std::fprintf(stderr, "%s: %s\n", Tool.c_str(), Error.what());
    return 2;
  }
  return 0;
}

}  // namespace tools
