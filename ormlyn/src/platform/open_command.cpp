#include "platform/open_command.hpp"

#include <fmt/format.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "process/child_watchers.hpp"

extern char** environ;

namespace ormlyn::platform {
namespace {

// Relative entries (and the empty one, which means the working directory) are
// skipped: what runs must not depend on the folder the launcher was started in.
std::optional<std::string> find_in_path(std::string_view command) {
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::string_view rest(path);
  while (true) {
    const auto end = rest.find(':');
    const auto directory = rest.substr(0, end);
    if (!directory.empty() && directory.front() == '/') {
      auto candidate = std::string(directory) + "/" + std::string(command);
      if (::access(candidate.c_str(), X_OK) == 0 && !std::filesystem::is_directory(candidate)) {
        return candidate;
      }
    }
    if (end == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(end + 1);
  }
}

}  // namespace

Result<void> run_open_command(std::string_view command, std::string_view address) {
  const auto program = find_in_path(command);
  if (!program) return fail(fmt::format("Cannot find '{}' in PATH", command));
  std::string argument(address);
  char* argv[] = {const_cast<char*>(program->c_str()), argument.data(), nullptr};
  // Ready before the start, so that the command can always be waited for.
  if (auto reaper = process::prepare_fallback_reaper(); !reaper) {
    return fail(std::move(reaper.error()).context(fmt::format("Cannot start '{}'", *program)));
  }
  pid_t pid = 0;
  if (const int error = ::posix_spawn(&pid, program->c_str(), nullptr, nullptr, argv, environ)) {
    return fail(Error(fmt::format("Cannot start '{}'", *program), Error(std::strerror(error))));
  }
  process::watch_child(pid, [] {});
  return {};
}

}  // namespace ormlyn::platform
