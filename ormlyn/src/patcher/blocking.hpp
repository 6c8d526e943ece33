#pragma once
// Running blocking work (file creation, writes, fsync, archive checks) on worker
// threads while a coroutine on the single-threaded runtime waits for its result.

#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <type_traits>
#include <utility>

#include "base/completion.hpp"

namespace ormlyn::patcher {

// Threads for the downloads' file writes, syncs and archive checks. Most of their time
// is spent waiting for the disk, not computing: with more of them, more files of a set
// of small patches are synced at once, which the disk completes in fewer rounds.
inline constexpr std::size_t blocking_worker_threads = 8;

// Calls `work` on a thread of `workers` and resumes the caller on its own executor
// with the result. Not cancellable: the caller waits for the call to return, so
// whatever `work` touches outlives it.
template <class Work>
asio::awaitable<std::invoke_result_t<Work&>> run_blocking(asio::thread_pool& workers, Work work) {
  using R = std::invoke_result_t<Work&>;
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(R)>(
      [&workers](auto handler, Work work) {
        asio::post(workers,
                   [work = std::move(work),
                    done = completion_callback(std::move(handler), workers.executor())]() mutable {
                     done(work());
                   });
      },
      asio::use_awaitable, std::move(work));
}

}  // namespace ormlyn::patcher
