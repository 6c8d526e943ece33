#pragma once
// The `ormlyn-tool` subcommand groups. Each adds itself to the program; the action of
// the one named returns the process's exit status.

#include <functional>

#include "base/error.hpp"
#include "command_line/command.hpp"

namespace ormlyn::tool {

// `config seal IN.yaml OUT.cfg` and `config open FILE.cfg`.
void add_config_commands(command_line::Command& program);

// Runs `command` and turns its outcome into an exit status: 0, or 1 with the error
// chain on standard error. An exception that escapes a library is reported the same
// way and never ends the process.
int report_failure(const std::function<Result<void>()>& command);

// `apply [--name STEM] [--rebuild] [--create-grf] [--default-grf NAME] PATCH CLIENT_DIR`: prints
// nothing on success.
void add_apply_command(command_line::Command& program);

// `update [--name STEM] [--manual PATCH] [--page-calls] CLIENT_DIR`: shows the job's
// progress and outcome on a terminal, prints its page calls otherwise or with
// --page-calls; 0 after Ready or ManualPatchApplied, 1 after Error.
void add_update_command(command_line::Command& program);

// `options show CLIENT_DIR` prints the game options as the page's compact JSON;
// `options set CLIENT_DIR JSON` saves the page's parameters object.
void add_options_command(command_line::Command& program);

// `verify CLIENT_DIR --manifest FILE [--key PUBLIC_KEY]...`: prints what is damaged and
// what the player added; 0 when all is sound, 1 otherwise.
void add_verify_command(command_line::Command& program);

}  // namespace ormlyn::tool
