/*
 * Turns SIGTERM and SIGINT into TerminationRequested events. The handler writes one byte to a
 * close-on-exec pipe, and a detached thread posts one event for each byte it reads. The handlers
 * are installed only after the pipe and the thread both exist.
 */
#include "startup/termination.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "ui/user_event.hpp"

namespace ormlyn::startup {
namespace {

int termination_pipe[2] = {-1, -1};

extern "C" void on_termination(int) {
  // errno is restored because write may change it under the code that the signal interrupted.
  const int saved = errno;
  const char byte = 1;
  (void)::write(termination_pipe[1], &byte, 1);
  errno = saved;
}

void forward_terminations(platform::EventProxy proxy) {
  char byte = 0;
  for (;;) {
    const auto got = ::read(termination_pipe[0], &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    // End of file or a read error ends the thread; no further events are posted.
    if (got <= 0) return;
    (void)proxy.post(ui::UserEvent{ui::user_event::TerminationRequested{}});
  }
}

}  // namespace

void end_on_termination(platform::EventProxy proxy) {
  if (::pipe2(termination_pipe, O_CLOEXEC) != 0) return;
  try {
    std::thread(forward_terminations, std::move(proxy)).detach();
  } catch (const std::system_error&) {
    return;
  }
  struct sigaction action {};
  action.sa_handler = on_termination;
  sigemptyset(&action.sa_mask);
  // With SA_RESTART, system calls interrupted by these signals resume instead of failing with
  // EINTR.
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
}

}  // namespace ormlyn::startup
