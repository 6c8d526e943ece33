// `kolvex`: the operators' archive tool. Exit status 0 on success, 1 with the
// error's display text on standard error on failure, 2 on a usage error.

#include "commands.hpp"

int main(int argc, char** argv) {
  command_line::Command program{
      "kolvex", "Build, list and check GRF and THOR archives and patch lists, and sign the lists"};
  program.set_version("kolvex " KOLVEX_VERSION);
  program.require_subcommand();
  kolvex::tool::add_thor_commands(program);
  kolvex::tool::add_grf_commands(program);
  kolvex::tool::add_plist_command(program);
  kolvex::tool::add_manifest_command(program);
  return command_line::run(program, argc, argv, 2).value_or(0);
}
