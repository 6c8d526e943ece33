#pragma once
// The `ormlyn-tool` subcommand groups. Each registers itself on the application
// and, when chosen, runs and stores the process's exit status in `status`.

#include <CLI/CLI.hpp>

namespace ormlyn::tool {

// `config seal IN.yaml OUT.cfg` and `config open FILE.cfg`.
void add_config_commands(CLI::App& app, int& status);

// `apply [--rebuild] [--create-grf] [--default-grf NAME] PATCH CLIENT_DIR`: prints
// nothing on success.
void add_apply_command(CLI::App& app, int& status);

// `update [--name STEM] [--manual PATCH] CLIENT_DIR`: prints the page calls of the
// job; 0 after Ready or ManualPatchApplied, 1 after Error.
void add_update_command(CLI::App& app, int& status);

// `options show CLIENT_DIR` prints the game options as the page's compact JSON;
// `options set CLIENT_DIR JSON` saves the page's parameters object.
void add_options_command(CLI::App& app, int& status);

}  // namespace ormlyn::tool
