#pragma once
// The game's options file, "savedata/OptionInfo.lua", for the page's settings
// screen, together with the HUD settings of "kavrenor_guard.hud". Both paths are
// relative to the working directory, the client directory.
//
// Both files belong to the game, which reads them at start and may write them while
// it runs: a save keeps every line the launcher does not own and replaces each file
// whole (a temporary file renamed over it), so that no reader ever sees half a file.
// Called on the thread that handles page commands, one call at a time.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace ormlyn::game_options {

inline constexpr std::string_view option_file_path = "savedata/OptionInfo.lua";

struct GpuDevice {
  std::string id;
  std::string name;
};

// What the page receives for "get_settings".
struct OptionsState {
  // Every option by page name, plus hud_show and hud_alpha.
  std::map<std::string, std::int64_t> options;
  // The offered window sizes, [width, height], ascending.
  std::vector<std::pair<std::int64_t, std::int64_t>> resolutions;
  std::string device;  // the current device id
  std::vector<GpuDevice> devices;
};

// Reads both files afresh. Fails only when the options file exists but cannot be
// read; content never makes it fail.
Result<OptionsState> load();

// The state as the page gets it: an object with "options", "resolutions", "device"
// and "devices", in that order. Every text in it is valid UTF-8, so dumping it
// cannot throw.
nlohmann::ordered_json to_json(const OptionsState& state);

// Writes the page's values: the HUD file first when the page sent hud_show or
// hud_alpha, then the options file, which is always rewritten.
Result<void> save(const nlohmann::json::object_t& parameters);

// The page's parameters as an object, or the error a save reports when they are not one.
Result<nlohmann::json::object_t> parameters_object(const nlohmann::json& parameters);

// What the page's save would skip without a word, for a tool that refuses it: a
// field that names no setting (with the nearest name when one is close) and a value
// of the wrong type (a whole number for each option, hud_show and hud_alpha; a text
// for device). One description per fault; empty when every field would be saved.
std::vector<std::string> parameter_faults(const nlohmann::json::object_t& parameters);

// The options file's bytes; empty when it does not exist.
Result<std::string> read_option_file();

// The devices the page offers: always the default device, named after the
// machine's graphics card when it is known.
std::vector<GpuDevice> gpu_devices();

// The machine's graphics card, asked of the system on the first call only; the
// answer, even an absent one, is kept for the life of the process. Safe to call
// from several threads.
std::optional<std::string> mac_gpu_name();

// `text` without double quotes, backslashes and control characters (code points
// below 32 and from 127 to 159), so that it can stand inside a Lua string literal.
std::string lua_string(std::string_view text);

}  // namespace ormlyn::game_options
