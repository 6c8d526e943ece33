/*
 * Validates a configuration text before it is parsed as YAML. check_text reads it one UTF-8
 * sequence at a time with decode and tests each code point with allowed. It returns a message
 * naming the first invalid byte offset, or the line and column of a disallowed character, and
 * returns nullopt when the whole text passes.
 */
#include "config/yaml_text.hpp"

#include <cstdint>

#include <fmt/format.h>

namespace ormlyn::yaml {
namespace {

// Decodes one strict UTF-8 sequence at text[at]: no overlong forms, surrogates
// or code points past U+10FFFF. Returns its length, or 0 when it is invalid.
std::size_t decode(std::string_view text, std::size_t at, char32_t& code_point) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  std::uint8_t lead = byte(at);
  std::size_t length;
  char32_t minimum;
  if (lead < 0x80) {
    code_point = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, minimum = 0x80, code_point = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, minimum = 0x800, code_point = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, minimum = 0x10000, code_point = lead & 0x07;
  } else {
    return 0;
  }
  // A sequence cut short by the end of the text is invalid.
  if (text.size() - at < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    code_point = (code_point << 6) | (byte(at + i) & 0x3F);
  }
  // The minimum rejects overlong forms: C0 80 decodes to 0, which is below 0x80.
  if (code_point < minimum || code_point > 0x10FFFF) return 0;
  if (code_point >= 0xD800 && code_point <= 0xDFFF) return 0;
  return length;
}

bool allowed(char32_t c) {
  if (c == '\t' || c == '\n' || c == '\r') return true;
  if (c < 0x20 || c == 0x7F) return false;
  // The C1 control range is refused except for U+0085.
  if (c >= 0x80 && c <= 0x9F) return c == 0x85;
  return c != 0xFFFE && c != 0xFFFF;
}

}  // namespace

std::optional<std::string> check_text(std::string_view text) {
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t at = 0; at < text.size();) {
    char32_t c = 0;
    std::size_t length = decode(text, at, c);
    if (length == 0) return fmt::format("invalid UTF-8 at byte {}", at);
    if (!allowed(c)) {
      return fmt::format("control character U+{:04X} is not allowed at line {} column {}",
                         static_cast<std::uint32_t>(c), line, at - line_start + 1);
    }
    at += length;
    // Only '\n' starts a new line, so a lone '\r' does not reset the column.
    if (c == '\n') ++line, line_start = at;
  }
  return std::nullopt;
}

}  // namespace ormlyn::yaml
