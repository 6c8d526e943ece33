/*
 * Handles each event of the progress window's loop. Closing the window stops the script and ends
 * the loop, the script's own end ends it with its result, and otherwise a changed status text is
 * passed to the page.
 */
#include "first_run/setup_watcher.hpp"

#include "first_run/setup_status.hpp"

namespace ormlyn::first_run {

platform::ControlFlow watch_setup(SetupWatcher& watcher, const platform::LoopEvent& event) {
  // Requested on every event, whatever its kind, so polling never stops while the loop runs.
  watcher.loop.wake_up_within(setup_poll_interval);

  if (std::holds_alternative<platform::CloseRequested>(event)) {
    watcher.script.terminate();
    (void)watcher.script.wait();
    watcher.succeeded = false;
    return platform::ControlFlow::Exit;
  }
  if (const auto ended = watcher.script.poll()) {
    watcher.succeeded = *ended;
    return platform::ControlFlow::Exit;
  }

  auto text = read_setup_status_text(watcher.status_file);
  if (!text || *text == watcher.last_status) return platform::ControlFlow::Wait;
  if (watcher.page) watcher.page->evaluate_script(set_status_call(parse_setup_status(*text)));
  watcher.last_status = std::move(*text);
  return platform::ControlFlow::Wait;
}

}  // namespace ormlyn::first_run
