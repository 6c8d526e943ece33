#pragma once
// What the page's messages do: bare commands ("play", "start_update", ...) and JSON
// calls ({"function": "login", "parameters": ...}). Malformed or unknown messages
// are dropped without an answer.

#include <string_view>

#include "ui/ui_state.hpp"

namespace ormlyn::ui {

void dispatch_page_message(UiState& state, std::string_view text);

// Hands a page's address to the desktop's open command, if it is a web address;
// anything else is dropped and logged without its query.
void open_web_address(platform::Desktop& desktop, std::string_view address);

}  // namespace ormlyn::ui
