#pragma once
// Runs a program as a real child process and collects its exit status and output.
// Output goes through files in a private directory, so a chatty child never blocks
// on a full pipe.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_support/temp_dir.hpp"

extern char** environ;

namespace test_support {

struct ChildResult {
  int exit_status = -1;  // -1 when the child did not exit normally
  std::string out;
  std::string err;
};

// Starts `argv` (a path, not looked up) with standard input from /dev/null and its
// output into the given files, created or truncated; returns its process id.
inline pid_t start_child(const std::vector<std::string>& argv, const std::string& out_path,
                         const std::string& err_path) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
  return pid;
}

// Waits for the child; its exit status, or -1 when it did not exit normally.
inline int wait_child(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline ChildResult run_child(const std::vector<std::string>& argv) {
  TempDir capture;
  auto out_path = (capture / "stdout").string();
  auto err_path = (capture / "stderr").string();
  ChildResult result;
  result.exit_status = wait_child(start_child(argv, out_path, err_path));
  result.out = read_file(out_path);
  result.err = read_file(err_path);
  return result;
}

}  // namespace test_support
