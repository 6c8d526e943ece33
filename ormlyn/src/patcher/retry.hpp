#pragma once
// When a failed request is worth asking again, and how long to wait before it or
// before asking another server.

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
#include <string_view>

#include "base/error.hpp"

#include "net/http_limits.hpp"

namespace ormlyn::patcher {

// How often and how soon a patch is asked for again after a transient fault: the
// n-th retry waits `first_delay` * 2^(n-1), at most `max_delay`, less a random part
// of up to half of it; or what the server's Retry-After asks for, at most
// `max_delay`. Tests shorten the delays.
struct RetryPolicy {
  unsigned attempts = 4;  // per mirror and patch, the first included
  std::chrono::milliseconds first_delay = std::chrono::seconds(1);
  std::chrono::milliseconds max_delay = std::chrono::seconds(30);
};

// The waits of an update, which tests shorten.
struct UpdateTimings {
  RetryPolicy retry = {};
  // How long a patch server that has not answered holds up asking the next one.
  std::chrono::milliseconds server_stagger = std::chrono::seconds(3);
  HttpLimits http_limits = {};
};

// A single attempt: for requests whose caller decides about retries itself.
inline constexpr RetryPolicy single_attempt{.attempts = 1};

// Answers that say "not now" rather than "no": 408, 429, 500, 502, 503, 504.
bool is_transient_status(long status);

// Failures of the connection rather than of the request: refused, reset, cut short,
// timed out or stalled, a name that did not resolve.
bool is_transient_failure(CURLcode code);

// The wait before retry number `retry` (1 for the first), `jitter` in [0.5, 1].
std::chrono::milliseconds retry_delay(const RetryPolicy& policy, unsigned retry, double jitter,
                                      std::optional<std::chrono::milliseconds> retry_after);

// A Retry-After value: delay seconds or an HTTP date, taken relative to `now`.
// Nothing for a value that is neither.
std::optional<std::chrono::milliseconds> parse_retry_after(
    std::string_view value, std::chrono::system_clock::time_point now);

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
