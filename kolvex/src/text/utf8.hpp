#pragma once
// Strict UTF-8 reading, shared by the encoders and the validators of stored text.

#include <cstdint>
#include <optional>
#include <string_view>

namespace kolvex {

// Reads one UTF-8 sequence at `pos`, advancing it; nullopt on malformed input
// (overlong forms, surrogates, values past U+10FFFF, cut sequences), `pos` unchanged.
inline std::optional<char32_t> next_code_point(std::string_view s, std::size_t& pos) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  std::uint8_t lead = byte(pos);
  int extra;
  char32_t cp;
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2;
    cp = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3;
    cp = lead & 0x07;
  } else
    return std::nullopt;
  if (pos + extra >= s.size()) return std::nullopt;
  for (int i = 1; i <= extra; ++i) {
    std::uint8_t b = byte(pos + i);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (b & 0x3F);
  }
  static constexpr char32_t minimum[] = {0, 0x80, 0x800, 0x10000};
  if (cp < minimum[extra] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return std::nullopt;
  pos += extra + 1;
  return cp;
}

inline bool is_utf8(std::string_view s) {
  for (std::size_t pos = 0; pos < s.size();) {
    if (!next_code_point(s, pos)) return false;
  }
  return true;
}

}  // namespace kolvex
