/*
 * Finds the graphics card's name by running system_profiler and handing its JSON output to the
 * shared parser. The child's input is /dev/null and its output the pipe's write end. The parent
 * closes its copy of that end right after spawning, so its read loop sees end-of-file once the
 * child exits or closes its output.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "options/system_profiler.hpp"
#include "platform/graphics_card.hpp"

extern char** environ;

namespace ormlyn::platform {
namespace {

// The program's standard output; absent when it cannot be started. Its exit status
// does not matter: a report it printed is read either way.
std::optional<std::string> run_and_capture(const char* const* argv) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) < 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  // The child closes both original pipe descriptors after the dup2, keeping the pipe only as its
  // standard output.
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
  pid_t pid = 0;
  const int spawned =
      ::posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (spawned != 0) {
    ::close(pipe_fds[0]);
    return std::nullopt;
  }
  std::string output;
  char buffer[65536];
  for (;;) {
    const auto got = ::read(pipe_fds[0], buffer, sizeof buffer);
    // An interrupted read is retried; an error or end-of-file ends the loop with whatever arrived
    // so far.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    output.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  // Reaps the child, retrying on EINTR; the status is collected and ignored.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return output;
}

}  // namespace

std::optional<std::string> graphics_card_name() {
  const char* const argv[] = {"/usr/sbin/system_profiler", "SPDisplaysDataType", "-json", nullptr};
  const auto output = run_and_capture(argv);
  if (!output) return std::nullopt;
  return options::gpu_name_from_system_profiler(*output);
}

}  // namespace ormlyn::platform
