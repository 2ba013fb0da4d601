// --platform framework|pi, one option for every tool that runs the module on
// a platform (pei-host's main job and replay; capsule-board run, replay and
// flash): which interfaces the platform's PPIs offer (host::PlatformKind).
#pragma once

#include <CLI/CLI.hpp>

#include <string>

#include "host/platform/Platform.h"

namespace tools {

// Adds the option to App, writing *Kind (left as it is, framework, when not given).
inline CLI::Option *AddPlatformOption(CLI::App &App, host::PlatformKind *Kind) {
  return App
      .add_option_function<std::string>(
          "--platform",
          [Kind](const std::string &Text) {
            if (!host::ParsePlatformKind(Text, Kind)) {
              throw CLI::ValidationError("--platform", "is framework or pi, not \"" + Text + "\"");
            }
          },
          "the platform's interfaces: framework (the default: the file-loader and read-only variable PPIs the "
          "module asks for) or pi (only PI's load-file and read-only variable PPIs; the PI adapter, dispatched "
          "from the same volume, serves the module)")
      ->type_name("framework|pi");
}

}  // namespace tools
