#include "patcher/patching_thread.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <exception>
#include <system_error>

#include "patcher/apply_patches.hpp"
#include "patcher/blocking.hpp"
#include "patcher/command_wait.hpp"
#include "patcher/patching_job.hpp"
#include "patcher/update_job.hpp"

namespace ormlyn::patcher {
namespace {

// The command loop: ends on Quit or when the queue closes; CancelUpdate while idle
// does nothing; StartUpdate runs an update job, ManualPatch a manual-patch job, the
// next command being read only once the job has ended.
asio::awaitable<void> patcher_thread_routine(const PatchingJob& job) {
  for (;;) {
    auto command = co_await async_receive(job.receiver, asio::use_awaitable);
    if (!command || std::holds_alternative<Quit>(*command)) co_return;
    if (std::holds_alternative<StartUpdate>(*command)) {
      auto update = run_update_job(job);
      co_await std::move(update);
    } else if (const auto* manual = std::get_if<ManualPatch>(&*command)) {
      apply_single_patch(manual->path, job);
    }
  }
}

Result<void> thread_body(StatusSink& status, const PatcherConfiguration& configuration,
                         CommandReceiver& receiver, std::optional<std::string> patcher_name,
                         const UpdateTimings& timings) {
  std::optional<asio::io_context> runtime;
  std::optional<asio::thread_pool> workers;
  try {
    runtime.emplace(1);
    workers.emplace(blocking_worker_threads);
  } catch (const std::system_error& e) {
    return fail(Error(e.what()).context("Failed to build the asynchronous runtime"));
  }
  PatchingJob job{status, configuration, receiver, *workers, std::move(patcher_name)};
  job.timings = timings;
  std::exception_ptr thrown;
  asio::co_spawn(*runtime, patcher_thread_routine(job),
                 [&thrown](std::exception_ptr e) { thrown = e; });
  runtime->run();
  workers->join();
  // Nothing in the loop throws on purpose: an escaped exception is a fault.
  if (thrown) std::rethrow_exception(thrown);
  return {};
}

}  // namespace

PatchingThread::~PatchingThread() {
  if (thread_.joinable()) thread_.join();
}

Result<void> PatchingThread::join() {
  if (thread_.joinable()) thread_.join();
  return *result_;
}

PatchingThread new_patching_thread(StatusSink& status, PatcherConfiguration configuration,
                                   CommandReceiver receiver,
                                   std::optional<std::string> patcher_name, UpdateTimings timings) {
  PatchingThread thread;
  thread.thread_ = std::thread(
      [&status, result = thread.result_.get(), configuration = std::move(configuration),
       receiver = std::move(receiver), patcher_name = std::move(patcher_name), timings]() mutable {
        // An exception that escapes is a fault; it ends this thread, not the process.
        try {
          *result = thread_body(status, configuration, receiver, std::move(patcher_name), timings);
          if (!*result)
            *result = fail(result->error().context("Patching thread ran into an error"));
        } catch (...) {
          *result = fail("Failed to join patching thread");
        }
      });
  return thread;
}

}  // namespace ormlyn::patcher
