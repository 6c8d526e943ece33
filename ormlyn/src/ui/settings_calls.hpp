#pragma once
// The page calls that answer "get_settings" and "save_settings".

#include <nlohmann/json_fwd.hpp>
#include <string>

namespace ormlyn::ui {

// "setupLoaded(...)" with the options state, or "setupFailed(...)" with the error.
std::string get_settings_call();

// "setupSaved(true, '')", or "setupSaved(false, ...)" with the error.
std::string save_settings_call(const nlohmann::json& parameters);

}  // namespace ormlyn::ui
