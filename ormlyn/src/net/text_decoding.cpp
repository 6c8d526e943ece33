/*
 * Extracts the charset parameter from a Content-Type value by walking its semicolon-separated
 * parameters, using small ASCII helpers for trimming and lowercasing.
 */
#include "net/text_decoding.hpp"

#include <algorithm>

namespace ormlyn::patcher {
namespace {

bool is_ascii_whitespace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_ascii_whitespace(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ascii_whitespace(text.back())) text.remove_suffix(1);
  return text;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::optional<std::string> charset_parameter(std::string_view content_type) {
  // type/subtype *( ";" name "=" ( token / quoted-string ) )
  const std::string_view ct = content_type;
  std::size_t i = ct.find(';');
  while (i != std::string_view::npos) {
    std::size_t j = ++i;
    while (j < ct.size() && ct[j] != '=' && ct[j] != ';') ++j;
    // A parameter without "=" is skipped: in "text/plain; flowed; charset=x" the "flowed" segment
    // moves i to the following ";".
    if (j == ct.size() || ct[j] == ';') {
      i = j == ct.size() ? std::string_view::npos : j;
      continue;
    }
    // Names compare case-insensitively, so "Charset" matches, while the value keeps its case.
    const std::string name = ascii_lower(trim(ct.substr(i, j - i)));
    std::string value;
    if (++j < ct.size() && ct[j] == '"') {
      for (++j; j < ct.size() && ct[j] != '"'; ++j) {
        // A backslash takes the next character literally; an unterminated quote runs to the end of
        // the text.
        if (ct[j] == '\\' && j + 1 < ct.size()) ++j;
        value += ct[j];
      }
    } else {
      // An unquoted value runs to the next ";" or to the end, and is trimmed.
      const std::size_t end = std::min(ct.find(';', j), ct.size());
      value = trim(ct.substr(j, end - j));
      j = end;
    }
    // The first charset parameter wins.
    if (name == "charset") return value;
    // After a quoted value, j sits on the closing quote, so the search for the next parameter
    // starts past it.
    i = ct.find(';', j);
  }
  return std::nullopt;
}

}  // namespace ormlyn::patcher
