#include "text/plain_text.hpp"

#include <array>

namespace kolvex::text {
namespace {

// UTF-8 forms of the White_Space characters above ASCII: U+0085, U+00A0, U+1680,
// U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
constexpr std::array<std::string_view, 19> wide_spaces = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
    "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
    "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
    "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
};

}  // namespace

// Every White_Space sequence begins with an ASCII byte or a lead byte, never with a
// continuation byte, so a match can never start inside another UTF-8 character.
std::size_t white_space_at(std::string_view s, std::size_t pos) {
  char c = s[pos];
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  auto rest = s.substr(pos);
  for (auto space : wide_spaces) {
    if (rest.starts_with(space)) return space.size();
  }
  return 0;
}

std::string_view trim_white_space(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    auto n = white_space_at(s, begin);
    if (n == 0) break;
    begin += n;
  }
  // The end of the last non-space character, found scanning forwards so that a
  // space's bytes are never mistaken for the tail of another character.
  std::size_t end = begin;
  for (std::size_t pos = begin; pos < s.size();) {
    auto n = white_space_at(s, pos);
    pos += n ? n : 1;
    if (n == 0) end = pos;
  }
  return s.substr(begin, end - begin);
}

std::string_view next_word(std::string_view s, std::size_t& pos) {
  while (pos < s.size()) {
    auto n = white_space_at(s, pos);
    if (n == 0) break;
    pos += n;
  }
  std::size_t begin = pos;
  while (pos < s.size() && white_space_at(s, pos) == 0) ++pos;
  return s.substr(begin, pos - begin);
}

std::optional<std::uint64_t> parse_unsigned(std::string_view s, unsigned radix, std::uint64_t max) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : s) {
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (radix == 16 && c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (radix == 16 && c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    if (digit >= radix || value > (max - digit) / radix) return std::nullopt;
    value = value * radix + digit;
  }
  return value;
}

}  // namespace kolvex::text
