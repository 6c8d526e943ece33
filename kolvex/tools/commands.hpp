#pragma once
// The `kolvex` tool's subcommands. Each adds itself to the program; the action of
// the one named returns the process's exit status.

#include "command_line/command.hpp"

namespace kolvex::tool {

void add_thor_commands(command_line::Command& program);
void add_grf_commands(command_line::Command& program);
void add_plist_command(command_line::Command& program);
void add_manifest_command(command_line::Command& program);

}  // namespace kolvex::tool
