// `ormlyn`: the launcher. Start-up runs on the main thread in a fixed order: logger,
// command line, working directory, event loop, the client installation when the
// launcher runs from its application bundle, the executable a self-update left,
// configuration, web engine, patching thread, window; then the loop runs until the
// page or the user ends it, and the patching thread is awaited.

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "config/sealed_container.hpp"
#include "first_run/installation_step.hpp"
#include "patcher/patcher.hpp"
#include "platform/platform.hpp"
#include "process/executable_path.hpp"
#include "startup/command_line.hpp"
#include "startup/logger.hpp"
#include "startup/old_executable.hpp"
#include "startup/termination.hpp"
#include "startup/web_engine_offer.hpp"
#include "ui/child_processes.hpp"
#include "ui/run.hpp"
#include "ui/ui_controller.hpp"

namespace ormlyn {
namespace {

// Without -w the launcher works in its own folder, whatever folder it was started from.
Result<void> enter_working_directory(const startup::CommandLine& line) {
  std::error_code error;
  if (line.working_directory) {
    std::filesystem::current_path(*line.working_directory, error);
    if (error) {
      return fail(
          Error("Specified working directory is invalid or inaccessible", Error(error.message())));
    }
    return {};
  }
  if (auto executable = current_executable_path()) {
    std::filesystem::current_path(executable->parent_path(), error);
  }
  return {};
}

void show_error_box(platform::Desktop& desktop, std::string text) {
  desktop.message_box({.title = "Error",
                       .text = std::move(text),
                       .buttons = platform::Buttons::Ok,
                       .icon = platform::Icon::Error});
}

// The launcher skips keys it does not know, as a configuration for a newer launcher
// may hold some; one warning names them all for the operator who mistyped one.
void warn_of_ignored_keys(const std::vector<ConfigurationFault>& keys) {
  if (keys.empty()) return;
  std::string named;
  for (const auto& key : keys) named += (named.empty() ? "" : "; ") + key.text();
  spdlog::warn("Ignoring unknown configuration keys: {}", named);
}

// False when the engine is missing: the user was offered its download page.
bool check_web_engine(platform::Desktop& desktop) {
  if (platform::web_view_engine_version()) return true;
  const auto& offer = startup::web_engine_offer;
  const bool open = desktop.message_box({.title = std::string(offer.title),
                                         .text = std::string(offer.text),
                                         .buttons = platform::Buttons::YesNo,
                                         .icon = platform::Icon::Warning,
                                         .default_yes = true});
  if (open) (void)desktop.open_address(offer.download_page);
  return false;
}

Result<void> run_launcher(const startup::CommandLine& line) {
  if (auto entered = enter_working_directory(line); !entered) return entered;

  auto loop = platform::create_event_loop();
  if (!loop) return fail(std::move(loop.error()).context("Failed to create the event loop"));
  auto& desktop = (*loop)->desktop();

  auto step = first_run::run_installation_step(**loop);
  if (!step) {
    show_error_box(desktop, fmt::format("Error: {}.", step.error().joined()));
    return fail(std::move(step.error()));
  }
  if (*step == first_run::StepOutcome::EndQuietly) return {};

  if (auto executable = current_executable_path()) {
    startup::remove_old_executable(executable->string() + ".old", line.after_update);
  }

  std::vector<ConfigurationFault> ignored_keys;
  auto configuration = retrieve_configuration(&ignored_keys);
  if (!configuration) {
    auto error = std::move(configuration.error());
    show_error_box(desktop,
                   fmt::format("Error: {}: {}.", "Failed to retrieve the patcher's configuration",
                               error.joined()));
    return fail(std::move(error).context("Failed to retrieve the patcher's configuration"));
  }
  warn_of_ignored_keys(ignored_keys);

  if (!check_web_engine(desktop)) return {};

  startup::end_on_termination((*loop)->proxy());
  patcher::CommandQueue queue;
  ui::UiController controller((*loop)->proxy());
  auto thread = patcher::new_patching_thread(controller, *configuration, std::move(queue.receiver));

  auto children = ui::system_child_processes();
  ui::post_child_exits((*loop)->proxy());
  auto ran = ui::run(**loop, std::move(*configuration), std::move(queue.sender), children);
  if (!ran) {
    // The sender went with the failed window, so the idle thread ends by itself.
    show_error_box(desktop, fmt::format("Error: {}.", ran.error().joined()));
    return ran;
  }

  // join() words the thread's failure as start-up reports it.
  return thread.join();
}

}  // namespace
}  // namespace ormlyn

int main(int argc, char** argv) {
  using namespace ormlyn;
  if (auto logger = startup::install_logger(); !logger) {
    std::fprintf(stderr, "Error: %s\n", logger.error().report().c_str());
    return 1;
  }
  auto parsed = startup::parse_command_line(argc, argv);
  if (const int* status = std::get_if<int>(&parsed)) return *status;
  try {
    auto result = run_launcher(std::get<startup::CommandLine>(parsed));
    if (!result) {
      std::fprintf(stderr, "Error: %s\n", result.error().report().c_str());
      return 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Error: %s\n", e.what());
    return 1;
  }
  return 0;
}
