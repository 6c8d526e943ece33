#pragma once
// The machine's graphics card, as the platform reports it. One implementation per
// platform, chosen by the build: graphics_card_linux.cpp, graphics_card_mac.cpp.

#include <optional>
#include <string>

namespace ormlyn::platform {

// The name of the graphics card that drives the game: a separate card when the
// system tells one apart from built-in graphics, else the first one. Absent when
// the system tells nothing. Asks the system every time, which may take a while
// (on macOS a child process); callers keep the answer.
std::optional<std::string> graphics_card_name();

}  // namespace ormlyn::platform
