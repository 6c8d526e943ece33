/*
 * Sorts HTTP statuses and libcurl results into those worth asking again, computes the backoff
 * before a retry, and turns a Retry-After value into a wait measured from a given now.
 */
#include "patcher/retry.hpp"

#include "patcher/retrying.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <string>

namespace ormlyn::patcher {

bool is_transient_status(long status) {
  switch (status) {
    case 408:
    case 429:
    case 500:
    case 502:
    case 503:
    case 504: return true;
    default: return false;
  }
}

bool is_transient_failure(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_PARTIAL_FILE:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_WEIRD_SERVER_REPLY: return true;
    default: return false;
  }
}

std::chrono::milliseconds retry_delay(const RetryPolicy& policy, unsigned retry, double jitter,
                                      std::optional<std::chrono::milliseconds> retry_after) {
  // A server's Retry-After overrides both backoff and jitter; it is only clamped to [0,
  // max_delay].
  if (retry_after) return std::clamp(*retry_after, std::chrono::milliseconds(0), policy.max_delay);
  auto delay = policy.first_delay;
  // Doubles once per retry after the first and stops once the cap is reached. With 1 s and 30 s,
  // retry 4 gives 8 s; retry 6 reaches 32 s, which is capped to 30 s.
  for (unsigned i = 1; i < retry && delay < policy.max_delay; ++i) delay *= 2;
  delay = std::min(delay, policy.max_delay);
  // Jitter scales the capped delay, so a jitter of 0.5 turns 30 s into 15 s.
  return std::chrono::milliseconds(static_cast<std::int64_t>(delay.count() * jitter));
}

std::optional<std::chrono::milliseconds> parse_retry_after(
    std::string_view value, std::chrono::system_clock::time_point now) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  // A trailing CR left over from the raw header line is dropped along with the blanks.
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r')) {
    value.remove_suffix(1);
  }
  if (value.empty()) return std::nullopt;
  std::int64_t seconds = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
  // Only a value made wholly of digits counts as seconds; "120s" is tried as a date instead.
  if (error == std::errc() && end == value.data() + value.size()) {
    if (seconds < 0) return std::nullopt;
    // Delays in seconds are capped at one day.
    return std::chrono::seconds(std::min<std::int64_t>(seconds, 24 * 60 * 60));
  }
  const std::string text(value);
  const time_t at = curl_getdate(text.c_str(), nullptr);
  // curl_getdate returns -1 for text it cannot read as a date.
  if (at < 0) return std::nullopt;
  const auto wait = std::chrono::system_clock::from_time_t(at) - now;
  // A date already past gives a zero wait, not a negative one.
  return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(wait),
                  std::chrono::milliseconds(0));
}

}  // namespace ormlyn::patcher
