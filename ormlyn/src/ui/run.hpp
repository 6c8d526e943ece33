#pragma once
// The launcher window: built on the page's address, shown, and driven by the event
// handler until it ends the loop.

#include "config/configuration.hpp"
#include "patcher/patcher.hpp"
#include "platform/platform.hpp"
#include "ui/child_processes.hpp"

namespace ormlyn::ui {

// What the launcher puts into every page before the page's own scripts: the
// window.external.invoke call the page talks through.
extern const std::string_view initialization_script;

// The web view's data folder: under LOCALAPPDATA when that is set.
std::optional<std::filesystem::path> web_view_data_directory();

// Builds the hidden window and its web view, centres and shows it, and runs the loop
// until the handler ends it. Fails only when the window or the web view cannot be
// created ("Failed to create the patcher window", "Failed to build a web view").
Result<void> run(platform::EventLoop& loop, PatcherConfiguration configuration,
                 patcher::CommandSender commands, ChildProcesses children);

}  // namespace ormlyn::ui
