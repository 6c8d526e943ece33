#include "startup/command_line.hpp"

#include <filesystem>

#include "command_line/command.hpp"

namespace ormlyn::startup {
namespace {

// The command as the user typed it: the installed link `kavrenor` is "kavrenor" in
// the help, though the program it starts is named otherwise.
std::string typed_command(int argc, char** argv) {
  if (argc < 1 || !argv[0] || !*argv[0]) return "ormlyn";
  auto name = std::filesystem::path(argv[0]).filename().string();
  return name.empty() ? "ormlyn" : name;
}

}  // namespace

std::variant<CommandLine, int> parse_command_line(int argc, char** argv) {
  command_line::Command program{typed_command(argc, argv), "A customizable patcher for Thornvale"};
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
