#pragma once
// An Xvfb server of the tests' own for the real launcher window, with what a desktop
// session would otherwise provide set in the environment the launcher inherits.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

extern char** environ;

namespace ormlyn::e2e {

class XDisplay {
 public:
  // Display numbers are tried from one that depends on the process id, so that tests
  // running at once start apart. An explicit number is taken atomically by the server's
  // lock file, and a server that finds it taken exits without touching the other's
  // socket; a server left to pick its own number (-displayfd alone) may remove the
  // socket of another picking at the same moment.
  XDisplay() {
    constexpr int first = 100;
    constexpr int count = 400;
    const int start = static_cast<int>(::getpid()) % count;
    for (int attempt = 0; attempt < 64; ++attempt) {
      const int number = first + (start + attempt) % count;
      if (start_server(number)) {
        ::setenv("DISPLAY", (":" + std::to_string(number)).c_str(), 1);
        ::setenv("GSETTINGS_BACKEND", "memory", 1);  // no session bus for dconf
        ::setenv("NO_AT_BRIDGE", "1", 1);            // nor for the accessibility bus
        // In the sanitizer build: the toolkit's own lifetime caches are not the launcher's leaks.
        ::setenv("LSAN_OPTIONS", "suppressions=" ORMLYN_E2E_DIR "/toolkit_leaks.supp", 1);
        return;
      }
    }
    throw std::runtime_error("Xvfb did not start on any free display number");
  }
  XDisplay(const XDisplay&) = delete;
  XDisplay& operator=(const XDisplay&) = delete;
  ~XDisplay() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

 private:
  // Starts Xvfb on `number`; true once it serves, false when it exits instead.
  bool start_server(int number) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
    // Xvfb writes the display number to this descriptor once it is ready. Without
    // -noreset the server resets whenever its last client leaves, and a client
    // connecting during the reset (a launcher starting while the window probe hangs up)
    // cannot open the display.
    const std::string display = ":" + std::to_string(number);
    const std::string fd = std::to_string(pipe_fds[1]);
    const char* argv[] = {"Xvfb",        display.c_str(), "-displayfd", fd.c_str(), "-screen", "0",
                          "1280x800x24", "-nolisten",     "tcp",        "-noreset", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", 0 /* O_RDONLY */, 0);
    const int spawned =
        ::posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (spawned != 0) {
      ::close(pipe_fds[0]);
      throw std::runtime_error("cannot start Xvfb");
    }
    std::string written;
    char c = 0;
    while (::read(pipe_fds[0], &c, 1) == 1 && c != '\n') written += c;
    ::close(pipe_fds[0]);
    if (!written.empty()) return true;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    return false;
  }

  pid_t pid_ = 0;
};

}  // namespace ormlyn::e2e
