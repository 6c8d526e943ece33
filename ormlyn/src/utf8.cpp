/*
 * Classifies each sequence by its lead byte, then checks the continuation bytes against a range
 * that is narrowed only for the first of them. is_utf8 walks these sequences until one is
 * ill-formed.
 */
#include "utf8.hpp"

#include <cstdint>

namespace ormlyn {

Utf8Sequence next_utf8_sequence(std::string_view text) {
  const auto lead = static_cast<std::uint8_t>(text[0]);
  if (lead < 0x80) return {1, true};
  std::size_t needed;
  std::uint8_t low = 0x80, high = 0xBF;  // range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 2;
    // E0 needs A0..BF next, which rules out overlong forms; ED needs 80..9F, which rules out
    // surrogates. F0 and F4 narrow the range in the same way.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {1, false};
  }
  std::size_t seen = 0;
  // The walk stops at the first byte out of range. E2 82 28 reaches seen = 1 and returns {2,
  // false}, so the 28 starts the next sequence.
  while (seen < needed && 1 + seen < text.size()) {
    const auto byte = static_cast<std::uint8_t>(text[1 + seen]);
    if (byte < low || byte > high) break;
    low = 0x80;
    high = 0xBF;
    ++seen;
  }
  return {1 + seen, seen == needed};
}

bool is_utf8(std::string_view text) {
  while (!text.empty()) {
    const auto [length, valid] = next_utf8_sequence(text);
    if (!valid) return false;
    text.remove_prefix(length);
  }
  return true;
}

}  // namespace ormlyn
