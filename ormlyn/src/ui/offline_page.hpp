#pragma once
// The launcher's own page for when the service's page (web.index_url) does not load:
// what failed in plain words, the address, Retry and Exit, and Play when the client's
// game is there. It speaks the service page's protocol ("play", "exit"). While it
// shows, the service's page is tried again by itself, waiting longer after each
// failure, and replaces it once it loads. The page is embedded at build time from
// assets/offline_page.html.

#include <chrono>
#include <string>
#include <string_view>

#include "platform/platform.hpp"
#include "ui/ui_state.hpp"

namespace ormlyn::ui {

extern const std::string_view offline_page;

// What the page shows.
struct OfflineDetails {
  std::string title;  // the service's: the window's title
  std::string what;   // what failed, in plain words
  std::string address;
  bool play = false;
  int retry_seconds = 0;
};

// The wait before the next try after `failures` failed loads in a row (1 or more):
// 5 s, doubling, at most 60 s.
std::chrono::seconds retry_delay(int failures);

// What failed, in words a player understands.
std::string failure_in_words(const platform::LoadFailure& failure);

// The page with `details` in it.
std::string offline_document(const OfflineDetails& details);
// The call that shows `details` in the page already shown.
std::string offline_update_call(const OfflineDetails& details);

// A load of the main frame failed: shows the page, or its news when it shows, and
// asks for a wake-up when the next try is due.
void page_load_failed(UiState& state, const platform::LoadFailure& failure);
// The service's page has loaded: the offline page, if it showed, is gone.
void page_loaded(UiState& state, std::string_view address);
// A wake-up: tries the service's page again when a try is due.
void retry_when_due(UiState& state);

}  // namespace ormlyn::ui
