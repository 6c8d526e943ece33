/*
 * Runs the bootstrap script through spawn_program and follows its end with waitpid. poll and wait
 * store the outcome in succeeded_ once it is known, so the child is reaped only once and later
 * calls return the stored result.
 */
#include "first_run/setup_script.hpp"

#include <sys/wait.h>

#include <cerrno>
#include <string>

#include "process/spawn_program.hpp"

namespace ormlyn::first_run {
namespace {

// Waits for `pid`; its wait status, or nothing when waiting failed.
std::optional<int> wait_for(pid_t pid, int options) {
  int status = 0;
  while (true) {
    const pid_t waited = ::waitpid(pid, &status, options);
    if (waited == pid) return status;
    // Under WNOHANG, waitpid returns 0 while the child still runs; any error other than an
    // interrupted call also ends the wait with nothing.
    if (waited == 0 || errno != EINTR) return std::nullopt;
  }
}

bool exited_with_zero(int status) {
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

Result<SetupScript> SetupScript::start(const std::filesystem::path& script,
                                       const std::filesystem::path& status_file) {
  auto pid = process::spawn_program("/bin/sh", {script.string()},
                                    {"KAVRENOR_SETUP_STATUS=" + status_file.string()});
  if (!pid) return fail(std::move(pid.error()));
  return SetupScript(*pid);
}

// A death by signal and a non-zero exit code both count as failure.
void SetupScript::ended(int status) {
  succeeded_ = exited_with_zero(status);
}

std::optional<bool> SetupScript::poll() {
  if (!succeeded_) {
    if (auto status = wait_for(pid_, WNOHANG)) ended(*status);
  }
  return succeeded_;
}

bool SetupScript::wait() {
  if (!succeeded_) {
    // A wait that fails for good (the child is gone) counts as a failed run.
    if (auto status = wait_for(pid_, 0)) {
      ended(*status);
    } else {
      succeeded_ = false;
    }
  }
  return *succeeded_;
}

void SetupScript::terminate() const {
  auto kill = process::spawn_program("/bin/kill", {"-TERM", std::to_string(pid_)});
  if (kill) (void)wait_for(*kill, 0);
}

}  // namespace ormlyn::first_run
