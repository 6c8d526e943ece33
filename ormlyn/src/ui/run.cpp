/*
 * Builds the window and the web view from the configuration, then runs the event loop until
 * handle_event returns Exit. Web view callbacks do not touch UiState. They post UserEvents through
 * the loop's proxy, and handle_event applies those to the UiState built here. That state holds the
 * window, web view, desktop, children and command sender for the whole run.
 */
#include "ui/run.hpp"

#include <cstdlib>

#include "ui/event_handler.hpp"
#include "ui/page_message.hpp"
#include "ui/user_event.hpp"
#include "ui/window_centring.hpp"

namespace ormlyn::ui {

// Gives the page window.external.invoke, which forwards its argument as a string to
// window.ipc.postMessage so that it reaches on_message. Any error while setting it up is
// swallowed.
const std::string_view initialization_script =
    "\n(function () {\n    try {\n        if (!window.external) { window.external = {}; }\n"
    "        window.external.invoke = function (msg) { window.ipc.postMessage(String(msg)); };\n"
    "    } catch (e) {}\n})();\n";

std::optional<std::filesystem::path> web_view_data_directory() {
  const char* local = std::getenv("LOCALAPPDATA");
  // Without LOCALAPPDATA no data directory is passed, and the web view's own default applies.
  if (!local) return std::nullopt;
  return std::filesystem::path(local) / "Kavrenor" / "PatcherWebView";
}

Result<void> run(platform::EventLoop& loop, PatcherConfiguration configuration,
                 patcher::CommandSender commands, ChildProcesses children) {
  const auto& window_section = configuration.window;
  auto window = loop.create_window({.title = window_section.title,
                                    .width = window_section.width,
                                    .height = window_section.height,
                                    .resizable = window_section.resizable,
                                    .decorations = !window_section.frameless});
  if (!window)
    return fail(std::move(window.error()).context("Failed to create the patcher window"));
  // The window is centred before the web view is built and before it is shown.
  centre_window(**window);

  auto& desktop = loop.desktop();
  auto messages = loop.proxy();
  auto web_view = loop.create_web_view(
      **window,
      {.url = configuration.web.index_url,
       .initialization_script = std::string(initialization_script),
       .background = {7, 6, 13},
       .data_directory = web_view_data_directory(),
       .on_message =
           [messages](std::string text, std::string document) {
             // The proxy is captured by copy, so each callback posts independently of this
             // function's locals.
             messages.post(
                 UserEvent{user_event::PageMessage{std::move(text), std::move(document)}});
           },
       .on_new_window = [&desktop](std::string address) { open_web_address(desktop, address); },
       .on_loaded =
           [messages](std::string address) {
             messages.post(UserEvent{user_event::PageLoaded{std::move(address)}});
           },
       .on_load_failed =
           [messages](platform::LoadFailure failure) {
             messages.post(UserEvent{user_event::PageLoadFailed{std::move(failure)}});
           }});
  if (!web_view) return fail(std::move(web_view.error()).context("Failed to build a web view"));

  (*window)->show();
  // The state lives on this stack frame, and loop.run uses it by reference until it returns.
  UiState state{
      .configuration = std::move(configuration),
      .commands = std::move(commands),
      .window = **window,
      .web_view = **web_view,
      .desktop = desktop,
      .children = std::move(children),
      .wake_up_within = [&loop](std::chrono::milliseconds delay) { loop.wake_up_within(delay); }};
  loop.run([&state](platform::LoopEvent event) { return handle_event(state, event); });
  // Success is returned whenever the loop ends, whatever the reason for exiting.
  return {};
}

}  // namespace ormlyn::ui
