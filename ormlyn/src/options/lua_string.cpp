/*
 * Makes text fit inside a double-quoted Lua string by dropping quotes, backslashes and C0 and C1
 * controls; an ill-formed sequence counts as U+FFFD and its bytes are kept.
 */
#include "options/game_options.hpp"
#include "options/unicode_text.hpp"

namespace ormlyn::game_options {

std::string lua_string(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const auto next = options::next_code_point(text);
    const auto c = next.value.value_or(0xFFFD);
    const bool dropped = c == '"' || c == '\\' || c < 32 || (c >= 127 && c <= 159);
    if (!dropped) out.append(text.substr(0, next.length));
    text.remove_prefix(next.length);
  }
  return out;
}

}  // namespace ormlyn::game_options
