/*
 * Carries out messages from the web page. dispatch_page_message drops messages that are too large
 * or that come from a document whose origin differs from the configured page's. It then matches
 * the text against nine bare command names, and otherwise reads it as a JSON object with a string
 * "function" and optional "parameters". Commands start child programs, set exit_requested, hide,
 * minimize or drag the window, send commands to the patching thread, or run scripts in the page.
 * While an update is in progress, start_update and manual_patch answer the page instead of
 * sending.
 */
#include "ui/page_message.hpp"

#include <spdlog/spdlog.h>

#include <array>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "config/patcher_name.hpp"
#include "ui/page_parameters.hpp"
#include "ui/settings_calls.hpp"
#include "ui/web_address.hpp"

namespace ormlyn::ui {
namespace {

constexpr int max_nesting = 128;
constexpr const char* in_progress_call = "notificationInProgress()";

// One JSON value, then white space only, at most `max_nesting` arrays or objects
// deep; nullopt otherwise.
std::optional<nlohmann::json> parse_message(std::string_view text) {
  bool too_deep = false;
  auto value = nlohmann::json::parse(
      text.begin(), text.end(),
      [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
        const bool opens = event == nlohmann::json::parse_event_t::object_start ||
                           event == nlohmann::json::parse_event_t::array_start;
        // Once an array or object opens at this depth, too_deep stays set, and the message is
        // refused below whatever the parser kept.
        if (opens && depth >= max_nesting) too_deep = true;
        return !too_deep;
      },
      /*allow_exceptions=*/false);
  if (value.is_discarded() || too_deep) return std::nullopt;
  return value;
}

// Starts a program for the page; false when it could not be started, which the page
// is not told about.
bool start_child(UiState& state, const std::string& program,
                 const std::vector<std::string>& arguments) {
  auto started = state.children.start(program, arguments);
  if (!started) {
    // Only the program is logged, never the arguments, which for login include the password.
    spdlog::warn("Cannot start '{}': {}", program, started.error().joined());
    return false;
  }
  return true;
}

void started_game(UiState& state) {
  // Play ends the launcher by default once the game has started.
  if (state.configuration.play.exit_on_success.value_or(true)) state.exit_requested = true;
}

void play(UiState& state) {
  if (start_child(state, state.configuration.play.path, state.configuration.play.arguments)) {
    started_game(state);
  }
}

void setup(UiState& state) {
  if (!start_child(state, state.configuration.setup.path, state.configuration.setup.arguments)) {
    return;
  }
  // Setup keeps the launcher open by default. When it is configured to exit, the window hides and
  // the last child's ChildExited ends the launcher.
  if (state.configuration.setup.exit_on_success.value_or(false)) {
    state.hidden_while_children_run = true;
    state.window.hide();
  }
}

void reset_cache() {
  auto name = get_patcher_name();
  // Without a patcher name nothing is removed. A failed removal is ignored.
  if (!name) return;
  std::error_code ignored;
  std::filesystem::remove(patcher_file_name(*name, "dat"), ignored);
}

void send(UiState& state, patcher::PatcherCommand command) {
  (void)state.commands.send(std::move(command));  // a closed queue: the thread has ended
}

void start_update(UiState& state) {
  // Answers the page with its in-progress notice instead of queuing a second job.
  if (state.update_in_progress) return state.web_view.evaluate_script(in_progress_call);
  send(state, patcher::StartUpdate{});
}

void manual_patch(UiState& state) {
  if (state.update_in_progress) return state.web_view.evaluate_script(in_progress_call);
  auto chosen = state.desktop.open_file_dialog("Select a file", {"*.thor", "Patch Files (*.thor)"});
  // A cancelled dialog sends nothing.
  if (chosen) send(state, patcher::ManualPatch{std::move(*chosen)});
}

bool dispatch_bare_command(UiState& state, std::string_view text) {
  using Command = void (*)(UiState&);
  // The array size, 9, must be changed together with the entries.
  static constexpr std::array<std::pair<std::string_view, Command>, 9> commands{{
      {"play", play},
      {"exit", [](UiState& state) { state.exit_requested = true; }},
      {"setup", setup},
      {"minimize",
       [](UiState& state) {
         if (!state.window.is_minimized()) state.window.minimize();
       }},
      {"drag_window", [](UiState& state) { state.window.start_drag(); }},
      {"reset_cache", [](UiState&) { reset_cache(); }},
      {"start_update", start_update},
      {"manual_patch", manual_patch},
      {"cancel_update", [](UiState& state) { send(state, patcher::CancelUpdate{}); }},
  }};
  for (const auto& [name, command] : commands) {
    // Matching is exact and case-sensitive. A text that equals a command name is never parsed as
    // JSON.
    if (name == text) {
      command(state);
      return true;
    }
  }
  return false;
}

void login(UiState& state, const nlohmann::json& parameters) {
  auto credentials = LoginParameters::from_json(parameters);
  if (!credentials) return;
  // For login "a" and password "b", the arguments are "-t:b", "a", "server", followed by the
  // configured play arguments.
  std::vector<std::string> arguments{"-t:" + credentials->password, credentials->login, "server"};
  const auto& extra = state.configuration.play.arguments;
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  if (start_child(state, state.configuration.play.path, arguments)) started_game(state);
}

// Unknown function names are ignored without an answer.
void dispatch_call(UiState& state, const std::string& function, const nlohmann::json& parameters) {
  if (function == "login") {
    login(state, parameters);
  } else if (function == "open_url") {
    if (auto address = OpenUrlParameters::from_json(parameters)) {
      open_web_address(state.desktop, address->url);
    }
  } else if (function == "get_settings") {
    state.web_view.evaluate_script(get_settings_call());
  } else if (function == "save_settings") {
    state.web_view.evaluate_script(save_settings_call(parameters));
  }
}

}  // namespace

void dispatch_page_message(UiState& state, std::string_view text, std::string_view document) {
  // The limit is 4 << 20 = 4194304 bytes, which the log shows as 4 MiB.
  if (text.size() > max_page_message_size) {
    spdlog::warn("Ignoring a page message of {} bytes: more than the {} MiB allowed", text.size(),
                 max_page_message_size >> 20);
    return;
  }
  const auto origin = web_origin(document);
  // A document address without a readable origin is dropped, as is one whose scheme, host or port
  // differs.
  if (!origin || origin != web_origin(state.configuration.web.index_url)) {
    spdlog::warn(
        "Ignoring a message from a document at '{}': only the configured page's are obeyed",
        loggable_address(document));
    return;
  }
  if (dispatch_bare_command(state, text)) return;
  auto value = parse_message(text);
  if (!value || !value->is_object()) return;
  const auto function = value->find("function");
  if (function == value->end() || !function->is_string()) return;
  const auto parameters = value->find("parameters");
  // Missing parameters become JSON null, which both parameter readers reject.
  dispatch_call(state, function->get<std::string>(),
                parameters == value->end() ? nlohmann::json(nullptr) : *parameters);
}

void open_web_address(platform::Desktop& desktop, std::string_view address) {
  // The query is kept out of the log through loggable_address.
  if (!is_web_address(address)) {
    spdlog::warn("Not opening '{}': only http and https addresses are opened",
                 loggable_address(address));
    return;
  }
  // Failures to open are logged only; the page is not told.
  if (auto opened = desktop.open_address(address); !opened) {
    spdlog::warn("Cannot open '{}': {}", loggable_address(address), opened.error().joined());
  }
}

}  // namespace ormlyn::ui
