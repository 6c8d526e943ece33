/*
 * Line helpers for the settings files: split_lines cuts text at each LF, dropping a CR before it,
 * and match_key reads the value of a "key = value" line.
 */
#include "options/lines.hpp"

#include "options/unicode_text.hpp"

namespace ormlyn::options {

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    // A final newline adds no empty line: "a\nb\n" gives "a" and "b", while "a\n\nb" keeps the
    // empty line in the middle.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::optional<std::string_view> match_key(std::string_view line, std::string_view key) {
  auto rest = trim_start(line);
  // The match is a prefix match followed by "=": key "hud" does not match "hud_x = 1" because "_"
  // is not "=".
  if (!rest.starts_with(key)) return std::nullopt;
  rest = trim_start(rest.substr(key.size()));
  if (!rest.starts_with('=')) return std::nullopt;
  return trim(rest.substr(1));
}

}  // namespace ormlyn::options
