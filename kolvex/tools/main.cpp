// `kolvex`: the operators' archive tool. Exit status 0 on success, 1 with the
// error's display text on standard error on failure, 2 on a usage error.

#include <iostream>

#include "commands.hpp"

int main(int argc, char** argv) {
  CLI::App app{"List, extract and build GRF and THOR archives", "kolvex"};
  app.require_subcommand(1);
  int status = 0;
  kolvex::tool::add_thor_commands(app, status);
  kolvex::tool::add_grf_commands(app, status);
  kolvex::tool::add_plist_command(app, status);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return 2;
  }
  return status;
}
