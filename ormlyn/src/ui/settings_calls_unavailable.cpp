// The settings calls of a build without the game-options unit: the page is told
// plainly, so that its settings screen can say so instead of waiting.

#include <nlohmann/json.hpp>

#include "ui/page_call.hpp"
#include "ui/settings_calls.hpp"

namespace ormlyn::ui {
namespace {
constexpr const char* unavailable = "Settings are not available in this build";
}

std::string get_settings_call() {
  return "setupFailed(" + js_string(unavailable) + ")";
}

std::string save_settings_call(const nlohmann::json&) {
  return "setupSaved(false, " + js_string(unavailable) + ")";
}

}  // namespace ormlyn::ui
