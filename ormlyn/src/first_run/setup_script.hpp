#pragma once
// The bootstrap script as a child process: "/bin/sh" with the script's path as its one
// argument, the status file's path in its own environment only. It inherits the
// launcher's working directory, standard streams and the rest of the environment.

#include <sys/types.h>

#include <filesystem>
#include <optional>

#include "base/error.hpp"

namespace ormlyn::first_run {

class SetupScript {
 public:
  // The error is the system's reason the shell could not be started.
  static Result<SetupScript> start(const std::filesystem::path& script,
                                   const std::filesystem::path& status_file);

  // Whether the script has ended, without blocking: nothing while it runs (or when
  // the check itself fails); once ended, whether it exited normally with code 0.
  std::optional<bool> poll();
  // Blocks until the script has ended; whether it exited normally with code 0.
  bool wait();
  // Sends it SIGTERM through "/bin/kill -TERM <pid>" and waits for that command (its
  // outcome is ignored); the script itself is not waited for.
  void terminate() const;

  pid_t pid() const { return pid_; }

 private:
  explicit SetupScript(pid_t pid) : pid_(pid) {}
  void ended(int status);

  pid_t pid_;
  std::optional<bool> succeeded_;
};

}  // namespace ormlyn::first_run
