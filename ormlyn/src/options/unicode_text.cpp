#include "options/unicode_text.hpp"

#include "kolvex/utf8.hpp"

namespace ormlyn::options {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_start(std::string_view text) {
  while (!text.empty()) {
    const auto next = kolvex::next_utf8_sequence(text);
    if (!next.valid || !is_white_space(next.code_point)) break;
    text.remove_prefix(next.length);
  }
  return text;
}

std::string_view trim(std::string_view text) {
  text = trim_start(text);
  // White space at the end is only known once the text has been walked from the
  // start, since UTF-8 cannot be decoded backwards with certainty.
  std::size_t end = 0;
  for (std::size_t at = 0; at < text.size();) {
    const auto next = kolvex::next_utf8_sequence(text.substr(at));
    at += next.length;
    if (!next.valid || !is_white_space(next.code_point)) end = at;
  }
  return text.substr(0, end);
}

}  // namespace ormlyn::options
