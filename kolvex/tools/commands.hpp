#pragma once
// The `kolvex` tool's subcommands. Each registers itself on the application and,
// when chosen, runs and stores the process's exit status in `status`.

#include <CLI/CLI.hpp>

namespace kolvex::tool {

void add_thor_commands(CLI::App& app, int& status);
void add_grf_commands(CLI::App& app, int& status);
void add_plist_command(CLI::App& app, int& status);

}  // namespace kolvex::tool
