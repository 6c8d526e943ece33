/*
 * centred_position does plain arithmetic on the monitor rectangle and the outer size;
 * centre_window applies it only when the window reports a monitor, and otherwise leaves the window
 * where it is.
 */
#include "ui/window_centring.hpp"

#include <algorithm>

namespace ormlyn::ui {

platform::Point centred_position(const platform::Rect& monitor, const platform::Size& outer) {
  const std::int32_t x = monitor.origin.x + (monitor.size.width - outer.width) / 2;
  const std::int32_t y = monitor.origin.y + (monitor.size.height - outer.height) / 2;
  return {x, std::max(y, monitor.origin.y)};
}

void centre_window(platform::Window& window) {
  if (auto monitor = window.current_monitor()) {
    window.move_outer_to(centred_position(*monitor, window.outer_size()));
  }
}

}  // namespace ormlyn::ui
