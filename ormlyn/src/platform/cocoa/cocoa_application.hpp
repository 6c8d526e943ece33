#pragma once
// The shared NSApplication as the launcher needs it: a regular application with a
// Dock icon, an Edit menu for the keyboard's copy and paste, and a delegate that
// turns a click on the Dock icon into a reopen.

#include <functional>

namespace ormlyn::platform::cocoa {

// Once per process, on the main thread. `on_reopen` runs on the main thread for each
// reopen; it replaces the one given before.
void start_application(std::function<void()> on_reopen);

}  // namespace ormlyn::platform::cocoa
