/*
 * Turns the game-options load and save results into script calls for the page, so a failure
 * reaches the page as a setupFailed or setupSaved(false, ...) message instead of an exception.
 */
#include "ui/settings_calls.hpp"

#include <nlohmann/json.hpp>

#include "options/game_options.hpp"
#include "ui/page_call.hpp"

namespace ormlyn::ui {

std::string get_settings_call() {
  auto state = game_options::load();
  if (!state) return "setupFailed(" + js_string(state.error().joined()) + ")";
  std::string serialised;
  try {
    serialised = game_options::to_json(*state).dump();
  } catch (const nlohmann::json::exception&) {
    serialised = "null";
  }
  return "setupLoaded(" + serialised + ")";
}

std::string save_settings_call(const nlohmann::json& parameters) {
  auto object = game_options::parameters_object(parameters);
  auto saved = object ? game_options::save(*object) : Result<void>(fail(object.error()));
  if (!saved) return "setupSaved(false, " + js_string(saved.error().joined()) + ")";
  return "setupSaved(true, '')";
}

}  // namespace ormlyn::ui
