#include "startup/command_line.hpp"

#include <CLI/CLI.hpp>

namespace ormlyn::startup {

std::variant<CommandLine, int> parse_command_line(int argc, char** argv) {
  CLI::App app{"A customizable patcher for Thornvale", "ormlyn"};
  app.set_version_flag("-V,--version", "0.3.0");
  CommandLine line;
  app.add_option("-w,--working-directory", line.working_directory,
                 "Sets a custom working directory");
  app.add_flag("--after-update", line.after_update,
               "Started by the previous build after a self-update (waits for it to exit)");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : 1;
  }
  return line;
}

}  // namespace ormlyn::startup
