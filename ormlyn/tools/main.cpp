// `ormlyn-tool`: the service's tool chain around the launcher. Exit status 0 on
// success; 1 with the error chain joined by ": " as the only line on standard
// error on failure; 2 on a usage error.

#include "commands.hpp"

int main(int argc, char** argv) {
  CLI::App app{"The launcher's tool chain for the service's operators", "ormlyn-tool"};
  app.require_subcommand(1);
  int status = 0;
  ormlyn::tool::add_config_commands(app, status);
  ormlyn::tool::add_apply_command(app, status);
  ormlyn::tool::add_update_command(app, status);
  ormlyn::tool::add_options_command(app, status);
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
