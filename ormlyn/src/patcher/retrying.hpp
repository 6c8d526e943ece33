#pragma once
// Asking again after a transient failure: which libcurl results are one, and a loop
// that retries a request with the update's backoff. The engine's own: front ends see
// retry.hpp's policy alone, without Asio or curl.

#include <curl/curl.h>

#include <asio/awaitable.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <functional>
#include <optional>
#include <random>

#include "base/error.hpp"
#include "patcher/retry.hpp"

namespace ormlyn::patcher {

// Failures of the connection rather than of the request: refused, reset, cut short,
// timed out or stalled, a name that did not resolve.
bool is_transient_failure(CURLcode code);

// Whether, and when, a failed request is worth sending again: filled in by the
// request as it fails.
struct Transience {
  bool transient = false;
  std::optional<std::chrono::milliseconds> retry_after;
};

// Runs `request` until it succeeds, fails for good, or has had `policy.attempts`; a
// transient failure waits its backoff, or the server's Retry-After within it, first.
// A cancelled wait ends the retries with the last failure.
template <class T>
asio::awaitable<Result<T>> with_retries(
    const RetryPolicy& policy, std::function<asio::awaitable<Result<T>>(Transience&)> request) {
  std::minstd_rand random(std::random_device{}());
  for (unsigned attempt = 1;; ++attempt) {
    Transience transience;
    auto once = request(transience);
    auto result = co_await std::move(once);
    if (result || !transience.transient || attempt >= policy.attempts) co_return result;
    const double jitter = std::uniform_real_distribution<double>(0.5, 1.0)(random);
    asio::steady_timer timer(co_await asio::this_coro::executor,
                             retry_delay(policy, attempt, jitter, transience.retry_after));
    asio::error_code waited;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, waited));
    const auto state = co_await asio::this_coro::cancellation_state;
    if (waited || state.cancelled() != asio::cancellation_type::none) co_return result;
  }
}

}  // namespace ormlyn::patcher
