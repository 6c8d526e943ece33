#pragma once
// The window event loop's handler: close requests, reopening, and the events other
// threads post (page messages, page calls, the in-progress flag, ended children).

#include "platform/platform.hpp"
#include "ui/ui_state.hpp"

namespace ormlyn::ui {

// Handles one event. Exit once the launcher is to end: Quit has then been offered to
// the patching thread without waiting.
platform::ControlFlow handle_event(UiState& state, const platform::LoopEvent& event);

}  // namespace ormlyn::ui
