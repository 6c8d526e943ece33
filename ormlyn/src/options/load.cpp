/*
 * Builds the settings page's state from the game's option file. The bytes are read, with a missing
 * file read as empty text, and made valid UTF-8. They are then parsed into one clamped value per
 * table row, and the HUD options are merged in. The offered window sizes and the graphics devices
 * are added beside them.
 */
#include <algorithm>

#include "options/file_io.hpp"
#include "options/game_options.hpp"
#include "options/hud_options.hpp"
#include "options/option_text.hpp"
#include "options/unicode_text.hpp"

namespace ormlyn::game_options {
namespace {

// The fixed sizes, plus the current one when it is not among them.
std::vector<std::pair<std::int64_t, std::int64_t>> offered_resolutions(std::int64_t width,
                                                                       std::int64_t height) {
  std::vector<std::pair<std::int64_t, std::int64_t>> sizes(fixed_resolutions.begin(),
                                                           fixed_resolutions.end());
  // Pairs compare by width, then by height, so a current 1600x900 is sorted between 1366x768 and
  // 1920x1080; a listed size such as 1280x720 is not added twice.
  if (std::ranges::find(sizes, std::pair{width, height}) == sizes.end()) {
    sizes.emplace_back(width, height);
    std::ranges::sort(sizes);
  }
  return sizes;
}

}  // namespace

Result<std::string> read_option_file() {
  auto content = options::read_if_exists(std::string(option_file_path));
  if (!content) {
    return fail(Error("Gagal membaca savedata/OptionInfo.lua", std::move(content.error())));
  }
  // With no file yet, every option takes its table default.
  return content->value_or("");
}

Result<OptionsState> load() {
  auto bytes = read_option_file();
  if (!bytes) return fail(std::move(bytes.error()));
  // Texts from the file reach the page as JSON, which must be UTF-8.
  const auto text = options::to_utf8_lossy(*bytes);
  OptionsState state;
  state.options = option_values(text);
  state.options.merge(hud_options::load_from());
  state.resolutions = offered_resolutions(state.options.at("width"), state.options.at("height"));
  state.device = current_device(text);
  state.devices = gpu_devices();
  return state;
}

}  // namespace ormlyn::game_options
