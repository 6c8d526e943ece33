// `ormlyn-tool`: the service's tool chain around the launcher. Exit status 0 on
// success; 1 with the error chain joined by ": " as the only line on standard
// error on failure; 2 on a usage error.

#include "commands.hpp"

int main(int argc, char** argv) {
  command_line::Command program{"ormlyn-tool",
                                "The launcher's tool chain for the service's operators"};
  program.set_version("ormlyn-tool " ORMLYN_TOOL_VERSION);
  program.require_subcommand();
  ormlyn::tool::add_config_commands(program);
  ormlyn::tool::add_apply_command(program);
  ormlyn::tool::add_update_command(program);
  ormlyn::tool::add_options_command(program);
  ormlyn::tool::add_verify_command(program);
  return command_line::run(program, argc, argv, 2).value_or(0);
}
