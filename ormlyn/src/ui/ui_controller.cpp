/*
 * Both status-sink methods only wrap their argument in a UserEvent and post it through the proxy;
 * all window work is left to the loop's handler.
 */
#include "ui/ui_controller.hpp"

#include "ui/page_call.hpp"
#include "ui/user_event.hpp"

namespace ormlyn::ui {

void UiController::dispatch_patching_status(const patcher::PatchingStatus& status) {
  proxy_.post(UserEvent{user_event::EvaluateScript{page_call(status)}});
}

void UiController::update_in_progress(bool in_progress) {
  proxy_.post(UserEvent{user_event::UpdateInProgress{in_progress}});
}

}  // namespace ormlyn::ui
