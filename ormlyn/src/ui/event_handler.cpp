/*
 * Handles each loop event. Window events act on UiState directly, and posted payloads carrying a
 * UserEvent go to handle_user_event. Handlers only set flags such as exit_requested. After every
 * event, handle_event checks that flag, offers Quit to the patching thread and tells the loop to
 * exit.
 */
#include "ui/event_handler.hpp"

#include <any>

#include "ui/offline_page.hpp"
#include "ui/page_message.hpp"
#include "ui/user_event.hpp"

namespace ormlyn::ui {
namespace {

// Merges the lambdas into one visitor, so std::visit picks the lambda whose parameter matches the
// held alternative.
template <class... Handlers>
struct Overloaded : Handlers... {
  using Handlers::operator()...;
};

void handle_user_event(UiState& state, const UserEvent& event) {
  std::visit(Overloaded{
                 [&](const user_event::EvaluateScript& call) {
                   state.web_view.evaluate_script(call.script);
                 },
                 [&](const user_event::UpdateInProgress& flag) {
                   state.update_in_progress = flag.in_progress;
                 },
                 [&](const user_event::PageMessage& message) {
                   dispatch_page_message(state, message.text, message.document);
                 },
                 [&](const user_event::ChildExited&) {
                   // When a close request hid the window because children were running, the last
                   // child to end is what ends the launcher.
                   if (state.hidden_while_children_run && state.children.running() == 0) {
                     state.exit_requested = true;
                   }
                 },
                 [&](const user_event::TerminationRequested&) { state.exit_requested = true; },
                 [&](const user_event::PageLoaded& loaded) { page_loaded(state, loaded.address); },
                 [&](const user_event::PageLoadFailed& failed) {
                   page_load_failed(state, failed.failure);
                 },
             },
             event);
}

}  // namespace

platform::ControlFlow handle_event(UiState& state, const platform::LoopEvent& event) {
  std::visit(Overloaded{
                 [&](const platform::CloseRequested&) {
                   // Hides the window instead of exiting while children run, so they are still
                   // counted and their exits still arrive.
                   if (state.children.running() > 0) {
                     state.hidden_while_children_run = true;
                     state.window.hide();
                   } else {
                     state.exit_requested = true;
                   }
                 },
                 [&](const platform::Reopened&) {
                   // Reopening clears the hidden flag, so a later child exit no longer ends the
                   // launcher.
                   state.hidden_while_children_run = false;
                   state.window.show();
                   if (state.window.is_visible() && !state.window.is_minimized()) {
                     state.window.bring_to_front();
                   }
                 },
                 [&](const platform::WokenUp&) { retry_when_due(state); },
                 [&](const platform::UserEvent& posted) {
                   // Payloads of any other type are ignored.
                   if (const auto* user = std::any_cast<UserEvent>(&posted.payload)) {
                     handle_user_event(state, *user);
                   }
                 },
             },
             event);
  // Once exit_requested is set it is never cleared here, so every later event also returns Exit.
  if (!state.exit_requested) return platform::ControlFlow::Wait;
  // Never waits: the loop must end even when the patching thread is busy.
  (void)state.commands.try_send(patcher::Quit{});
  return platform::ControlFlow::Exit;
}

}  // namespace ormlyn::ui
