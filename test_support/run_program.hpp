#pragma once
// Runs a program as a real child process and collects what it printed and how it
// ended. Output goes through files, so a chatty child never blocks on a full pipe.
// The program is looked up in PATH when its name has no slash.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "test_support/temp_dir.hpp"

extern char** environ;

namespace test_support {

struct ProgramResult {
  int exit_status = -1;  // -1 when the child did not exit normally
  std::string out;
  std::string err;
};

// Starts `arguments` with standard input from /dev/null and its output into the
// given files, created or truncated; returns its process id.
inline pid_t start_program(const std::vector<std::string>& arguments, const std::string& out_path,
                           const std::string& err_path) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start " + arguments.front());
  return pid;
}

// Waits for the child; its exit status, or -1 when it did not exit normally.
inline int wait_program(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline ProgramResult run_program(const std::vector<std::string>& arguments) {
  TempDir capture;
  auto out_path = (capture / "stdout").string();
  auto err_path = (capture / "stderr").string();
  ProgramResult result;
  result.exit_status = wait_program(start_program(arguments, out_path, err_path));
  result.out = read_file(out_path);
  result.err = read_file(err_path);
  return result;
}

// As run_program, for a child that might hang: one still running after `budget` is
// killed and reported with the exit status -2.
inline ProgramResult run_program_within(const std::vector<std::string>& arguments,
                                        std::chrono::milliseconds budget) {
  TempDir capture;
  auto out_path = (capture / "stdout").string();
  auto err_path = (capture / "stderr").string();
  const pid_t pid = start_program(arguments, out_path, err_path);
  const auto deadline = std::chrono::steady_clock::now() + budget;
  ProgramResult result;
  int status = 0;
  for (;;) {
    const pid_t waited = waitpid(pid, &status, WNOHANG);
    if (waited == pid) {
      result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      break;
    }
    if (waited < 0 && errno != EINTR) throw std::runtime_error("waitpid failed");
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      wait_program(pid);
      result.exit_status = -2;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  result.out = read_file(out_path);
  result.err = read_file(err_path);
  return result;
}

}  // namespace test_support
