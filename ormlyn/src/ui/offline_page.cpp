/*
 * Shows the launcher's own page when the service's page fails, and retries the service's page on a
 * schedule. page_load_failed counts each failure and shows the page, or updates it through
 * showOffline once it is already shown. It then marks a retry due and asks the loop for a wake-up.
 * retry_when_due loads the service's page on that wake-up. page_loaded resets the whole offline
 * state, so the next failure starts again at 5 s.
 */
#include "ui/offline_page.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>

#include "ui/web_address.hpp"

namespace ormlyn::ui {
namespace {

constexpr std::string_view details_placeholder = "/*OFFLINE_DETAILS*/null";
constexpr std::chrono::seconds first_retry{5};
constexpr std::chrono::seconds last_retry{60};

// As a script literal: a "<" never ends the page's script element early.
std::string script_literal(const OfflineDetails& details) {
  // The keys match the fields of OfflineDetails, which the page script reads.
  const nlohmann::json json{{"title", details.title},
                            {"what", details.what},
                            {"address", details.address},
                            {"play", details.play},
                            {"retry_seconds", details.retry_seconds}};
  // Non-ASCII text is kept as UTF-8, and ill-formed bytes become U+FFFD rather than throwing.
  std::string text = json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string literal;
  literal.reserve(text.size());
  for (char c : text) {
    if (c == '<') {
      literal += "\\u003c";
    } else {
      literal += c;
    }
  }
  return literal;
}

bool game_installed(const PatcherConfiguration& configuration) {
  std::error_code ignored;
  // Any error while checking the file counts as not installed, so Play is hidden.
  return std::filesystem::is_regular_file(configuration.play.path, ignored);
}

OfflineDetails details_for(const UiState& state, const platform::LoadFailure& failure) {
  return {.title = state.configuration.window.title,
          .what = failure_in_words(failure),
          .address = state.configuration.web.index_url,
          .play = game_installed(state.configuration),
          .retry_seconds = static_cast<int>(retry_delay(state.offline.failures).count())};
}

}  // namespace

std::chrono::seconds retry_delay(int failures) {
  auto delay = first_retry;
  // Doubles once for each failure after the first. Failures 1, 2, 3 and 4 give 5, 10, 20 and 40 s.
  // Failure 5 gives 80 s, which is capped to 60. Zero or fewer failures give 5 s.
  for (int i = 1; i < failures && delay < last_retry; ++i) delay *= 2;
  return std::min(delay, last_retry);
}

std::string failure_in_words(const platform::LoadFailure& failure) {
  using Kind = platform::LoadFailure::Kind;
  switch (failure.kind) {
    case Kind::NoConnection:
      return "The launcher page could not be loaded: its server could not be reached. "
             "Check your internet connection; the service may also be down for a moment.";
    case Kind::NoSuchHost:
      return "The launcher page could not be loaded: its server's name was not found. "
             "Check your internet connection.";
    case Kind::ServerError:
      return fmt::format(
          "The launcher page could not be loaded: its server had a problem (HTTP error {}). "
          "The service may be down for a moment.",
          failure.http_status);
    case Kind::Other: break;
  }
  // Other failures, and any kind the switch does not list, fall back to the engine's own message.
  return "The launcher page could not be loaded: " + failure.engine_message;
}

std::string offline_document(const OfflineDetails& details) {
  std::string document(offline_page);
  const auto at = document.find(details_placeholder);
  // Without the placeholder, the page is returned unchanged and shows no details.
  if (at != std::string::npos) {
    document.replace(at, details_placeholder.size(), script_literal(details));
  }
  return document;
}

std::string offline_update_call(const OfflineDetails& details) {
  return "showOffline(" + script_literal(details) + ")";
}

void page_load_failed(UiState& state, const platform::LoadFailure& failure) {
  auto& offline = state.offline;
  ++offline.failures;
  const auto delay = retry_delay(offline.failures);
  spdlog::warn("The launcher page at '{}' did not load ({}); {} the offline page, next try in {} s",
               loggable_address(failure.address), failure.engine_message,
               offline.shown ? "still showing" : "showing", delay.count());
  const auto details = details_for(state, failure);
  // An already shown page is updated in place instead of being reloaded.
  if (offline.shown) {
    state.web_view.evaluate_script(offline_update_call(details));
  } else {
    state.web_view.show_document(offline_document(details), state.configuration.web.index_url);
    offline.shown = true;
  }
  // retry_due makes the wake-up start one load; without a wake-up callback, no retry is scheduled.
  offline.retry_due = true;
  if (state.wake_up_within) state.wake_up_within(delay);
}

void page_loaded(UiState& state, std::string_view address) {
  auto& offline = state.offline;
  if (offline.shown) {
    spdlog::info("The launcher page at '{}' loaded after {} failed tries; leaving the offline page",
                 loggable_address(address), offline.failures);
  }
  offline = {};
}

void retry_when_due(UiState& state) {
  // Wake-ups while the page is not shown, or after the retry was already taken, do nothing; this
  // prevents a second load for one failure.
  if (!state.offline.shown || !state.offline.retry_due) return;
  state.offline.retry_due = false;
  spdlog::info("Trying the launcher page again");
  state.web_view.load_address(state.configuration.web.index_url);
}

}  // namespace ormlyn::ui
