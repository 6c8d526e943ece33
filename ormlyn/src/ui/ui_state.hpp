#pragma once
// What the event-loop handler owns while the loop runs. Touched on the main thread
// only.

#include <chrono>
#include <functional>

#include "config/configuration.hpp"
#include "patcher/patcher.hpp"
#include "platform/platform.hpp"
#include "ui/child_processes.hpp"

namespace ormlyn::ui {

struct UiState {
  PatcherConfiguration configuration;  // its `play` and `setup` sections
  patcher::CommandSender commands;
  platform::Window& window;
  platform::WebView& web_view;
  platform::Desktop& desktop;
  ChildProcesses children;
  bool update_in_progress = false;  // the patching thread's last report
  bool exit_requested = false;      // the loop ends after the current event
  // Hidden because children still run: the loop ends when the last one ends.
  bool hidden_while_children_run = false;
  // Asks the loop for a WokenUp event within the delay.
  std::function<void(std::chrono::milliseconds)> wake_up_within;
  // The launcher's own page in place of the service's that did not load.
  struct OfflinePage {
    bool shown = false;
    int failures = 0;        // failed loads in a row
    bool retry_due = false;  // the next wake-up tries the service's page again
  } offline;
};

}  // namespace ormlyn::ui
