/*
 * Decides whether a bundled bootstrap script must run before start-up, and drives it.
 * run_installation_step derives the bundle's paths with setup_paths, exports the resource and data
 * folders into the environment the script inherits, and clears any stale status file. run_script
 * then either waits silently while an installed client is checked, or shows the progress window
 * through install_with_progress, whose loop hands each event to watch_setup. After a fresh
 * installation it tries to replace the process. When the script succeeds, the working directory
 * becomes the client folder and the launcher is linked in; a failed script's last "error" status
 * becomes the step's error.
 */
#include "first_run/installation_step.hpp"

#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <system_error>

#include "first_run/data_directory.hpp"
#include "first_run/launcher_link.hpp"
#include "first_run/progress_page.hpp"
#include "first_run/setup_script.hpp"
#include "first_run/setup_status.hpp"
#include "first_run/setup_watcher.hpp"
#include "process/executable_path.hpp"
#include "process/own_arguments.hpp"
#include "process/replace_process.hpp"

namespace ormlyn::first_run {
namespace {

namespace fs = std::filesystem;

// The page's messages that start with this prefix are logged without it; all other messages are
// dropped.
constexpr std::string_view shown_prefix = "shown ";

// Every path the step needs, all derived from the executable's location by setup_paths.
struct SetupPaths {
  std::string name;  // the application's: the program file's
  fs::path resources;
  fs::path script;
  fs::path data;
  fs::path client;
  fs::path status_file;
  fs::path marker;
};

bool is_file(const fs::path& path) {
  std::error_code ignored;
  return fs::is_regular_file(path, ignored);
}

void remove_status_file(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

// Nothing unless the launcher runs from a bundle with a bootstrap script and the
// user has a home folder.
std::optional<SetupPaths> setup_paths(const fs::path& executable) {
  // For /App.app/Contents/MacOS/prog, the two parent_path calls give /App.app/Contents, so
  // resources is /App.app/Contents/Resources.
  const auto resources = executable.parent_path().parent_path() / "Resources";
  const auto script = resources / "bootstrap.sh";
  // Without the script there is nothing to install, so a launcher outside a bundle skips the whole
  // step.
  if (!is_file(script)) return std::nullopt;
  // Named as the configuration is: after the program's file, not a link to it.
  auto name = executable.stem().string();
  const auto data = data_directory(name);
  if (!data) return std::nullopt;
  const auto logs = *data / "logs";
  // Whether the marker file exists decides, in run_script, between a check and a first
  // installation.
  return SetupPaths{.name = std::move(name),
                    .resources = resources,
                    .script = script,
                    .data = *data,
                    .client = *data / "client",
                    .status_file = logs / "setup.status",
                    .marker = *data / "client" / "Kavrenor.exe"};
}

// The first installation with its progress window; whether the script succeeded.
bool install_with_progress(platform::EventLoop& loop, SetupScript& script,
                           const SetupPaths& paths) {
  auto window = loop.create_window(
      {.title = paths.name, .width = 460, .height = 230, .resizable = false, .decorations = true});
  // Without a window the installation still runs, only blocking until the script ends.
  if (!window) {
    spdlog::info("No progress window ({}); waiting for the bootstrap script",
                 window.error().joined());
    return script.wait();
  }
  (*window)->show();
  // The page reports each new state it shows; the log keeps what the user saw.
  auto page = loop.create_web_view(**window, {.document = std::string(progress_page),
                                              .background = {7, 6, 13},
                                              .on_message = [](std::string message, std::string) {
                                                if (!message.starts_with(shown_prefix)) return;
                                                spdlog::info("Progress page shows: {}",
                                                             message.substr(shown_prefix.size()));
                                              }});
  // The name goes in as a JSON string literal, so quotes or backslashes in it cannot break the
  // script; the replace handler swaps invalid UTF-8 for U+FFFD instead of letting dump throw.
  if (page) {
    (*page)->evaluate_script(
        "setName(" +
        nlohmann::json(paths.name).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
        ")");
  } else {
    spdlog::info("No progress page: {}", page.error().joined());
  }

  // page is null when the web view could not be built; the watcher then only polls the script.
  SetupWatcher watcher{.loop = loop,
                       .script = script,
                       .status_file = paths.status_file,
                       .page = page ? page->get() : nullptr};
  // The first event starts the polling; each one asks for the next wake-up.
  (void)loop.proxy().post(std::any{});
  // Returns once watch_setup answers Exit; the watcher is a local captured by reference and
  // outlives the loop.
  loop.run([&watcher](platform::LoopEvent event) { return watch_setup(watcher, event); });
  return watcher.succeeded;
}

bool run_script(platform::EventLoop& loop, const SetupPaths& paths, const fs::path& executable) {
  // Read before the script starts, so a run that creates the client still counts as a first
  // installation.
  const bool installed = is_file(paths.marker);
  auto script = SetupScript::start(paths.script, paths.status_file);
  if (!script) {
    spdlog::info("Cannot start the bootstrap script: {}", script.error().joined());
    return false;
  }
  // An installed client is only checked: no window, just a blocking wait.
  if (installed) return script->wait();

  const bool succeeded = install_with_progress(loop, *script, paths);
  if (succeeded) {
    // replace_process does not return when it succeeds, so the status file is cleared here rather
    // than by the caller.
    remove_status_file(paths.status_file);
    // The fresh run finds the client installed and only has it checked.
    auto replaced = process::replace_process(executable, own_arguments());
    // Reached only when the replacement failed; start-up then goes on in this process.
    spdlog::info("Cannot restart after the installation, going on: {}", replaced.error().joined());
  }
  return succeeded;
}

// What a failed script said last: its status "error <text>".
std::optional<std::string> script_failure(const fs::path& status_file) {
  constexpr std::string_view prefix = "error ";
  auto text = read_setup_status_text(status_file);
  // A status of "error disk full" gives "disk full"; any other status, or no readable one, gives
  // nothing.
  if (!text || !text->starts_with(prefix)) return std::nullopt;
  return text->substr(prefix.size());
}

}  // namespace

Result<StepOutcome> run_installation_step(platform::EventLoop& loop) {
  const auto executable = current_executable_path();
  // Without its own path the launcher cannot find a bundle, so start-up goes on untouched.
  if (!executable) return StepOutcome::Continue;
  const auto paths = setup_paths(*executable);
  if (!paths) return StepOutcome::Continue;

  ::setenv("KAVRENOR_APP_RES", paths->resources.c_str(), 1);
  ::setenv("KAVRENOR_DATA", paths->data.c_str(), 1);
  std::error_code ignored;
  // The script writes its status into the logs folder, which must exist first; errors here are
  // ignored.
  fs::create_directories(paths->status_file.parent_path(), ignored);
  // A status left by an earlier run must not be taken for this run's progress or failure.
  remove_status_file(paths->status_file);

  bool succeeded = run_script(loop, *paths, *executable);
  // The failure text is read before the status file is removed just below.
  const auto failure = succeeded ? std::nullopt : script_failure(paths->status_file);
  remove_status_file(paths->status_file);
  if (succeeded) {
    std::error_code error;
    // Start-up finds its configuration in the working directory, so failing to enter the client
    // folder counts as a failed step.
    fs::current_path(paths->client, error);
    succeeded = !error;
  }
  if (succeeded) link_launcher_into_client(paths->client, *executable);
  // A failure with text takes precedence; a failure without text ends start-up without a message.
  if (failure) return fail(Error("Cannot install the client", Error(*failure)));
  if (!succeeded) spdlog::info("The client installation did not succeed; ending");
  return succeeded ? StepOutcome::Continue : StepOutcome::EndQuietly;
}

}  // namespace ormlyn::first_run
