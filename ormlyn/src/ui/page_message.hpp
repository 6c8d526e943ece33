#pragma once
// What the page's messages do: bare commands ("play", "start_update", ...) and JSON
// calls ({"function": "login", "parameters": ...}). Malformed or unknown messages
// are dropped without an answer.

#include <cstddef>
#include <string_view>

#include "ui/ui_state.hpp"

namespace ormlyn::ui {

// Far beyond any message the page sends; a larger one is not parsed.
inline constexpr std::size_t max_page_message_size = std::size_t{4} << 20;

// Obeys `text` when `document`, the address of the document that sent it, has the
// origin of the configured page (web.index_url: scheme, host and port); messages
// from other documents (a page the service's page links to, an address the main
// frame was sent to) and messages over max_page_message_size are dropped and logged.
void dispatch_page_message(UiState& state, std::string_view text, std::string_view document);

// Hands a page's address to the desktop's open command, if it is a web address;
// anything else is dropped and logged without its query.
void open_web_address(platform::Desktop& desktop, std::string_view address);

}  // namespace ormlyn::ui
