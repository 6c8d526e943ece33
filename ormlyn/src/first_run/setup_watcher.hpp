#pragma once
// The progress window's event handler while a first installation runs: it polls the
// script and its status file at least every 400 ms, shows each new status in the
// progress page, and stops the script when the user closes the window.

#include <chrono>
#include <filesystem>
#include <string>

#include "first_run/setup_script.hpp"
#include "platform/platform.hpp"

namespace ormlyn::first_run {

inline constexpr std::chrono::milliseconds setup_poll_interval{400};

// Lives for one progress window, on the main thread.
struct SetupWatcher {
  platform::EventLoop& loop;
  SetupScript& script;
  std::filesystem::path status_file;
  // The progress page; null when it could not be built, and then never touched.
  platform::WebView* page = nullptr;
  // Whether the script ended with exit code 0; false after a close request.
  bool succeeded = false;
  // The status text last shown, trimmed.
  std::string last_status;
};

// Handles one event of the progress window's loop; Exit once the script has ended,
// or after a close request has stopped it.
platform::ControlFlow watch_setup(SetupWatcher& watcher, const platform::LoopEvent& event);

}  // namespace ormlyn::first_run
