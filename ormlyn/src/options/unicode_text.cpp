/*
 * Decodes text one code point at a time through kolvex's UTF-8 reader, and builds trimming and
 * lossy conversion on top of it. An ill-formed sequence moves the reader forward by its reported
 * length and never counts as white space. Trims therefore keep it, and only to_utf8_lossy replaces
 * it.
 */
#include "options/unicode_text.hpp"

#include "kolvex/utf8.hpp"

namespace ormlyn::options {

CodePoint next_code_point(std::string_view text) {
  const auto sequence = kolvex::next_utf8_sequence(text);
  if (!sequence.valid) return {sequence.length, std::nullopt};
  return {sequence.length, sequence.code_point};
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_start(std::string_view text) {
  while (!text.empty()) {
    const auto next = next_code_point(text);
    if (!next.value || !is_white_space(*next.value)) break;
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
    const auto next = next_code_point(text.substr(at));
    at += next.length;
    // end stays just past the last code point that is not white space; for "a b  " it ends at 3,
    // leaving "a b".
    if (!next.value || !is_white_space(*next.value)) end = at;
  }
  return text.substr(0, end);
}

std::string to_utf8_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const auto next = next_code_point(text);
    if (next.value) {
      out.append(text.substr(0, next.length));
    } else {
      // U+FFFD encoded in UTF-8.
      out.append("\xEF\xBF\xBD");
    }
    text.remove_prefix(next.length);
  }
  return out;
}

}  // namespace ormlyn::options
