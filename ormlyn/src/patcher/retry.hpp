#pragma once
// When a failed request is worth asking again, and how long to wait before it or
// before asking another server.

#include <chrono>
#include <optional>
#include <string_view>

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

// The wait before retry number `retry` (1 for the first), `jitter` in [0.5, 1].
std::chrono::milliseconds retry_delay(const RetryPolicy& policy, unsigned retry, double jitter,
                                      std::optional<std::chrono::milliseconds> retry_after);

// A Retry-After value: delay seconds or an HTTP date, taken relative to `now`.
// Nothing for a value that is neither.
std::optional<std::chrono::milliseconds> parse_retry_after(
    std::string_view value, std::chrono::system_clock::time_point now);

}  // namespace ormlyn::patcher
