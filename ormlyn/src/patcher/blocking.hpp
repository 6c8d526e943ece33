#pragma once
// Running blocking work (file creation, writes, fsync, archive checks) on worker
// threads while a coroutine on the single-threaded runtime waits for its result.

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <type_traits>
#include <utility>

namespace ormlyn::patcher {

// Calls `work` on a thread of `workers` and resumes the caller on its own executor
// with the result. Not cancellable: the caller waits for the call to return, so
// whatever `work` touches outlives it.
template <class Work>
asio::awaitable<std::invoke_result_t<Work&>> run_blocking(asio::thread_pool& workers, Work work) {
  using R = std::invoke_result_t<Work&>;
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(R)>(
      [&workers](auto handler, Work work) {
        auto home = asio::prefer(asio::get_associated_executor(handler),
                                 asio::execution::outstanding_work.tracked);
        asio::post(workers, [work = std::move(work), handler = std::move(handler), home]() mutable {
          R result = work();
          asio::post(home, [handler = std::move(handler), result = std::move(result)]() mutable {
            std::move(handler)(std::move(result));
          });
        });
      },
      asio::use_awaitable, std::move(work));
}

}  // namespace ormlyn::patcher
