#include "process/child_process.hpp"

#include <memory>

#include "process/child_watchers.hpp"
#include "process/spawn_program.hpp"

namespace ormlyn::process {
namespace {

// The callback slot, filled at most once and never emptied, so watchers read it without
// a lock. The callback is never destroyed: a watcher may still run it while the process
// exits.
std::atomic<const std::function<void()>*> exit_callback{nullptr};

// Run on a watcher thread once its child has ended. The count is lowered first, so the
// callback (and whatever it posts) sees the child gone.
void child_ended() {
  LIVE_CHILDREN.fetch_sub(1);
  const auto* callback = exit_callback.load();
  if (!callback) return;
  try {
    (*callback)();
  } catch (...) {
    // The top of a watcher thread: an escaping exception would end the launcher, and
    // the child is accounted for already.
  }
}

}  // namespace

Result<void> start_executable(const std::string& program,
                              const std::vector<std::string>& arguments) {
  if (auto prepared = prepare_fallback_reaper(); !prepared) return prepared;
  auto pid = spawn_program(program, arguments);
  if (!pid) return fail(pid.error());
  LIVE_CHILDREN.fetch_add(1);
  watch_child(*pid, &child_ended);
  return {};
}

void on_child_exit(std::function<void()> callback) {
  auto stored = std::make_unique<const std::function<void()>>(std::move(callback));
  const std::function<void()>* empty = nullptr;
  if (exit_callback.compare_exchange_strong(empty, stored.get())) stored.release();
}

}  // namespace ormlyn::process
