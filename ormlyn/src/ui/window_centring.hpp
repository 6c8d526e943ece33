#pragma once
// Where the launcher window opens: centred on its monitor, its top edge never above
// the monitor's.

#include "platform/platform.hpp"

namespace ormlyn::ui {

// The outer top-left corner, in physical pixels. x is not clamped: a window wider
// than its monitor sticks out on both sides.
platform::Point centred_position(const platform::Rect& monitor, const platform::Size& outer);

// Moves the window there, when its monitor is known.
void centre_window(platform::Window& window);

}  // namespace ormlyn::ui
