#pragma once
// The real launcher run in the background under the tests' display, with a time
// budget for every wait, and the X server queries the end-to-end tests make.

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "test_support/run_program.hpp"

namespace ormlyn::e2e {

using namespace std::chrono_literals;

inline const std::string launcher = ORMLYN_PATH;
inline const std::string tool = ORMLYN_TOOL_PATH;
inline const std::string probe = X11_PROBE;

template <class Done>
bool eventually(Done done, std::chrono::seconds budget = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + budget;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

inline int windows_titled(const std::string& title) {
  auto counted = test_support::run_program({probe, "count", title});
  return counted.exit_status == 0 ? std::stoi(counted.out) : -1;
}

// One run of the launcher (or of a copy of it at `program`) in the background.
class LauncherRun {
 public:
  explicit LauncherRun(const std::vector<std::string>& arguments,
                       const std::string& program = launcher) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    pid_ =
        test_support::start_program(argv, (capture_ / "out").string(), (capture_ / "err").string());
  }
  ~LauncherRun() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      test_support::wait_program(pid_);
    }
  }

  bool running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    pid_ = 0;
    return false;
  }
  // The exit status, or -2 when the launcher is still running after the budget (it
  // is then killed).
  int wait(std::chrono::seconds budget = 30s) {
    if (!eventually([&] { return !running(); }, budget)) return -2;
    return status_;
  }
  void signal(int number) const {
    if (pid_ > 0) ::kill(pid_, number);
  }
  // The process id while it runs, 0 once it has been waited for.
  pid_t pid() const { return pid_; }
  std::string out() const { return test_support::read_file(capture_ / "out"); }
  std::string err() const { return test_support::read_file(capture_ / "err"); }

 private:
  test_support::TempDir capture_;
  pid_t pid_ = 0;
  int status_ = -1;
};

}  // namespace ormlyn::e2e
