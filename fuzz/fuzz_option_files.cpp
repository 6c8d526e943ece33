// The readers of the game's option files on arbitrary bytes, as the options file
// and as the HUD file: values stay in their ranges, the state always serialises for
// the page, a save with nothing to change keeps every line, and the HUD file the
// launcher writes reads back to the same values.

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include "options/game_options.hpp"
#include "options/hud_options.hpp"
#include "options/lines.hpp"
#include "options/option_text.hpp"
#include "options/unicode_text.hpp"

namespace {

void check_options_file(std::string_view bytes) {
  using namespace ormlyn::game_options;
  const auto text = ormlyn::options::to_utf8_lossy(bytes);
  OptionsState state;
  state.options = option_values(text);
  for (const auto& entry : option_table) {
    const auto value = state.options.at(std::string(entry.page_name));
    if (value < entry.minimum || value > entry.maximum) std::abort();
  }
  state.device = current_device(text);
  try {
    (void)to_json(state).dump();
  } catch (const std::exception&) {
    std::abort();
  }
  // Every line comes back as it was. Only in a file of bare line feeds, a carriage
  // return that ends the last line, with no line feed after it, joins the line feed
  // written after it.
  auto before = ormlyn::options::split_lines(bytes);
  const auto rewritten = rewrite_option_text(bytes, {});
  const auto after = ormlyn::options::split_lines(rewritten);
  if (bytes.find("\r\n") == std::string_view::npos && !bytes.ends_with('\n') && !before.empty() &&
      before.back().ends_with('\r')) {
    before.back().remove_suffix(1);
  }
  if (after != before) std::abort();
}

void check_hud_file(std::string_view bytes) {
  using namespace ormlyn::hud_options;
  const auto values = values_from(bytes);
  if (values.alpha < minimum_alpha || values.alpha > maximum_alpha) std::abort();
  const auto again = values_from(file_text(bytes, {}));
  if (again.shown != values.shown || again.alpha != values.alpha) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  check_options_file(bytes);
  check_hud_file(bytes);
  return 0;
}
