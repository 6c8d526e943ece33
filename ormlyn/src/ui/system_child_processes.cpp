// The page's programs as the launcher's own, process-wide counted children.

#include "process/child_process.hpp"
#include "ui/child_processes.hpp"
#include "ui/user_event.hpp"

namespace ormlyn::ui {

ChildProcesses system_child_processes() {
  return {.start = process::start_executable,
          .running = [] { return process::LIVE_CHILDREN.load(); }};
}

void post_child_exits(platform::EventProxy proxy) {
  // A post after the loop has ended fails, and nobody is left to tell.
  process::on_child_exit([proxy] { proxy.post(UserEvent{user_event::ChildExited{}}); });
}

}  // namespace ormlyn::ui
