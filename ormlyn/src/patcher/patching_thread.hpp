#pragma once
// The patching thread: one thread with its own runtime that waits for commands from
// the window and runs one job (an update, or a patch the user picked) at a time.

#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "base/error.hpp"
#include "config/configuration.hpp"
#include "patcher/command_queue.hpp"
#include "patcher/patching_status.hpp"
#include "patcher/retry.hpp"

namespace ormlyn::patcher {

// The running thread.
class PatchingThread {
 public:
  PatchingThread(PatchingThread&&) noexcept = default;
  PatchingThread& operator=(PatchingThread&&) noexcept = default;
  // Joins a thread that was not joined.
  ~PatchingThread();

  // Waits for the thread to end (after Quit, or once every sender is gone). Fails with
  // "Failed to join patching thread" when the thread ended by an exception, and with
  // "Patching thread ran into an error" over the cause when its runtime could not be
  // built.
  [[nodiscard]] Result<void> join();

 private:
  friend PatchingThread new_patching_thread(StatusSink&, PatcherConfiguration, CommandReceiver,
                                            std::optional<std::string>, UpdateTimings);
  PatchingThread() = default;

  std::unique_ptr<Result<void>> result_ = std::make_unique<Result<void>>();
  std::thread thread_;
};

// Starts the thread, which owns the configuration and the receiver from then on.
// `status` is called from the patching thread and must outlive it. `patcher_name`
// names the launcher's files when set (see PatchingJob).
PatchingThread new_patching_thread(StatusSink& status, PatcherConfiguration configuration,
                                   CommandReceiver receiver,
                                   std::optional<std::string> patcher_name = std::nullopt,
                                   UpdateTimings timings = {});

}  // namespace ormlyn::patcher
