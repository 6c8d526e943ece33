#include "startup/command_line.hpp"

#include "command_line/command.hpp"

namespace ormlyn::startup {

std::variant<CommandLine, int> parse_command_line(int argc, char** argv) {
  command_line::Command program{"ormlyn", "A customizable patcher for Thornvale"};
  program.set_version("0.3.0");
  CommandLine line;
  program.add_option("-w,--working-directory", line.working_directory,
                     "Sets a custom working directory");
  program.add_flag("--after-update", line.after_update,
                   "Started by the previous build after a self-update (waits for it to exit)");
  if (auto status = command_line::run(program, argc, argv, 1)) return *status;
  return line;
}

}  // namespace ormlyn::startup
