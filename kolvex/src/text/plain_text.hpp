#pragma once
// Line, white-space and number reading shared by the line-based text formats
// (patch lists, integrity lists). White space is the Unicode White_Space property,
// recognised in UTF-8; bytes that are not UTF-8 are ordinary characters.

#include <cstdint>
#include <optional>
#include <string_view>

namespace kolvex::text {

// Calls `line(view)` for each line: split at LF, a CR right before the LF dropped,
// no empty line after a final LF.
template <class Visit>
void for_each_line(std::string_view text, Visit&& line) {
  while (!text.empty()) {
    auto end = text.find('\n');
    auto piece = text.substr(0, end);
    if (end != std::string_view::npos && piece.ends_with('\r')) piece.remove_suffix(1);
    line(piece);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

// Length in bytes of the white-space character that starts at `pos`, or 0.
std::size_t white_space_at(std::string_view s, std::size_t pos);

std::string_view trim_white_space(std::string_view s);

// The word that starts at or after `pos` (runs of white space separate words),
// advancing `pos` past it; empty when no word is left.
std::string_view next_word(std::string_view s, std::size_t& pos);

// An unsigned number in `radix` (10 or 16): one optional "+", then at least one
// digit and nothing else, at most `max`.
std::optional<std::uint64_t> parse_unsigned(std::string_view s, unsigned radix, std::uint64_t max);

}  // namespace kolvex::text
