// `ormlyn-tool apply`: installs one patch into a client directory exactly as the
// launcher does, for operators who test patches before publishing them.

#include <iostream>
#include <memory>
#include <string>

#include "commands.hpp"
#include "config/configuration.hpp"
#include "config/patcher_name.hpp"
#include "install/apply_patch.hpp"
#include "patcher/update_lock.hpp"

namespace ormlyn::tool {

void add_apply_command(command_line::Command& program) {
  auto& apply = program.add_subcommand("apply", "Install one patch into a client directory");
  struct Options {
    std::string patch;
    std::string client;
    bool rebuild = false;
    bool create_grf = false;
    std::string default_grf = "data.grf";
    std::string name = "ormlyn";
  };
  // The shared_ptr captured by the action keeps these fields alive after this function returns, so
  // the values parsed into them are still there when the action runs.
  auto options = std::make_shared<Options>();
  apply.add_flag("--rebuild", options->rebuild,
                 "Merge into an archive by rebuilding it rather than in place");
  apply.add_flag("--create-grf", options->create_grf, "Create a missing archive");
  apply
      .add_option("--default-grf", options->default_grf,
                  "Archive for merging patches that name none")
      .show_default();
  apply.add_option("--name", options->name, "Name of the launcher whose lock is taken")
      .show_default();
  apply.add_option("PATCH", options->patch, "THOR patch to install").required();
  apply.add_option("CLIENT_DIR", options->client, "Client directory").required();
  apply.set_action([options] {
    // report_failure turns the returned Result into exit status 0 or 1 and prints the error chain
    // on failure.
    return report_failure([&]() -> Result<void> {
      // The launcher's lock: neither an update nor a second apply writes the client
      // while this one does.
      auto lock = patcher::take_update_lock(std::filesystem::path(options->client) /
                                            patcher_file_name(options->name, "lock"));
      // The lock is taken before anything is written; if it cannot be taken, nothing is installed
      // and the error gains this context.
      if (!lock) return fail(std::move(lock.error()).context("Failed to take the update lock"));
      // Every other configuration field keeps its default; only the archive name and the two
      // patching switches come from the command line.
      PatcherConfiguration configuration;
      configuration.client.default_grf_name = options->default_grf;
      // Without --rebuild, patches merge in place.
      configuration.patching.in_place = !options->rebuild;
      configuration.patching.create_grf = options->create_grf;
      auto applied = patcher::apply_patch(options->patch, configuration, options->client);
      // The installer's error is passed on without added context.
      if (!applied) return fail(std::move(applied.error()));
      return {};
    });
  });
}

}  // namespace ormlyn::tool
