#pragma once
// The launcher's command line.

#include <optional>
#include <string>
#include <variant>

namespace ormlyn::startup {

struct CommandLine {
  std::optional<std::string> working_directory;
  bool after_update = false;
};

// The parsed options, or the exit status once help, the version or a parse error
// has been printed (0 for help and version, 1 for an error).
std::variant<CommandLine, int> parse_command_line(int argc, char** argv);

}  // namespace ormlyn::startup
