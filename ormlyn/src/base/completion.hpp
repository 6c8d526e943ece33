#pragma once
// Completing an Asio operation from a plain callback, as the runtime's operations
// over libcurl, worker threads and the download loops do.

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <memory>
#include <utility>

namespace ormlyn {

// A copyable callback that completes `handler` with its arguments. Called once, from
// any thread; the handler then runs on its own executor (`fallback` when it has none),
// which is kept running until then. A cancellation handler the operation installed is
// removed first, so it cannot run after the operation has completed.
template <class Handler, class Executor>
auto completion_callback(Handler handler, const Executor& fallback) {
  auto home = asio::prefer(asio::get_associated_executor(handler, fallback),
                           asio::execution::outstanding_work.tracked);
  auto shared = std::make_shared<Handler>(std::move(handler));
  return [shared, home](auto... results) {
    asio::post(home, [shared, ... results = std::move(results)]() mutable {
      auto slot = asio::get_associated_cancellation_slot(*shared);
      if (slot.is_connected()) slot.clear();
      std::move (*shared)(std::move(results)...);
    });
  };
}

}  // namespace ormlyn
