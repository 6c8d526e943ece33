/*
 * Reads the HUD settings text. entries turns it into trimmed key/value pairs, and values_from
 * folds those pairs into visibility and opacity, using is_off and alpha_value to read each value.
 */
#include <algorithm>
#include <charconv>

#include "options/hud_options.hpp"
#include "options/lines.hpp"
#include "options/unicode_text.hpp"

namespace ormlyn::hud_options {
namespace {

bool is_off(std::string_view value) {
  // OR-ing with 0x20 lower-cases ASCII letters, so "OFF" and "Off" match; any other value, even
  // "no" or "0", leaves the HUD shown.
  return value.size() == 3 && (value[0] | 0x20) == 'o' && (value[1] | 0x20) == 'f' &&
         (value[2] | 0x20) == 'f';
}

// A decimal integer with an optional sign, nothing else; the default when it is not
// one or does not fit 64 bits.
std::int64_t alpha_value(std::string_view value) {
  if (value.starts_with('+')) {
    // std::from_chars does not accept a plus sign, so it is removed first.
    value.remove_prefix(1);
    if (value.starts_with('-')) return maximum_alpha;  // from_chars takes a minus sign
  }
  std::int64_t number = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
  // Empty text, overflow or trailing characters, as in "50%", fall back to 100.
  if (error != std::errc() || end != value.data() + value.size()) return maximum_alpha;
  return number;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> entries(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> found;
  for (auto line : options::split_lines(text)) {
    line = options::trim(line);
    if (line.empty() || line.starts_with('#')) continue;
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    found.emplace_back(options::trim(line.substr(0, equals)),
                       options::trim(line.substr(equals + 1)));
  }
  return found;
}

Values values_from(std::string_view text) {
  Values values;
  for (const auto& [key, value] : entries(text)) {
    // Each matching line overwrites the earlier one, so the last line of a key decides.
    if (key == "hud") values.shown = !is_off(value);
    if (key == "hud_alpha") {
      // Clamped to 20..100: "5" gives 20 and "250" gives 100.
      values.alpha = std::clamp(alpha_value(value), minimum_alpha, maximum_alpha);
    }
  }
  return values;
}

}  // namespace ormlyn::hud_options
