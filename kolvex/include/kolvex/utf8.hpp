#pragma once
// Strict UTF-8 reading one sequence at a time, as the WHATWG decoder walks text:
// overlong forms, surrogates, values past U+10FFFF and cut sequences are ill-formed.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kolvex {

struct Utf8Sequence {
  std::size_t length = 0;  // bytes of the sequence, or of the maximal ill-formed subpart
  bool valid = false;
  char32_t code_point = 0;  // the value of a valid sequence
};

// The sequence at the start of `text`, which must not be empty. An ill-formed start
// covers at least one byte, so a caller always moves on.
inline Utf8Sequence next_utf8_sequence(std::string_view text) {
  const auto lead = static_cast<std::uint8_t>(text[0]);
  if (lead < 0x80) return {1, true, lead};
  std::size_t needed;
  char32_t value;
  std::uint8_t low = 0x80, high = 0xBF;  // range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 2;
    value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3;
    value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {1, false};
  }
  std::size_t seen = 0;
  while (seen < needed && 1 + seen < text.size()) {
    const auto byte = static_cast<std::uint8_t>(text[1 + seen]);
    if (byte < low || byte > high) break;
    value = (value << 6) | (byte & 0x3F);
    low = 0x80;
    high = 0xBF;
    ++seen;
  }
  if (seen != needed) return {1 + seen, false};
  return {1 + seen, true, value};
}

// The code point at `pos`, moving `pos` past it; nullopt, with `pos` unchanged, when
// the sequence there is ill-formed.
inline std::optional<char32_t> next_code_point(std::string_view text, std::size_t& pos) {
  const auto sequence = next_utf8_sequence(text.substr(pos));
  if (!sequence.valid) return std::nullopt;
  pos += sequence.length;
  return sequence.code_point;
}

// True when every sequence of `text` is well-formed.
inline bool is_utf8(std::string_view text) {
  while (!text.empty()) {
    const auto sequence = next_utf8_sequence(text);
    if (!sequence.valid) return false;
    text.remove_prefix(sequence.length);
  }
  return true;
}

}  // namespace kolvex
