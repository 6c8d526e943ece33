#pragma once
// Windows-1252 as the WHATWG Encoding Standard defines it (label "windows-1252").
// Archive-internal names and integrity lists are stored in it.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "kolvex/error.hpp"

namespace kolvex {

// Whether every byte is below 0x80: such text reads the same in UTF-8 and in
// Windows-1252.
[[nodiscard]] bool is_ascii(std::string_view text) noexcept;

// Decodes to UTF-8. Every byte has a code point in this encoding, so decoding
// itself cannot fail; the result type keeps the callers' error path uniform.
[[nodiscard]] Result<std::string> string_from_win_1252(std::span<const std::uint8_t> bytes);
[[nodiscard]] Result<std::string> string_from_win_1252(std::string_view bytes);
// Decodes to UTF-8 at the end of `out`, for callers that gather many names in one string.
void append_from_win_1252(std::string& out, std::string_view bytes);

// Encodes UTF-8 text strictly: a character the encoding cannot hold, or text that
// is not UTF-8, gives SerializationError "Encoding failed".
[[nodiscard]] Result<std::string> string_to_win_1252(std::string_view utf8);
// Encodes at the end of `out`, for callers that write many names into one buffer. On
// failure `out` may hold part of the text.
[[nodiscard]] Result<void> append_to_win_1252(std::string& out, std::string_view utf8);

}  // namespace kolvex
