#pragma once
// The pieces of the signed text documents' grammars (signed patch list, client
// manifest): lines of words separated by single spaces, numbers and hashes in one
// spelling each, and a line's text as an error message shows it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kolvex/sha256.hpp"

namespace kolvex::text {

// Why a document cannot be read at all: larger than `max_size` bytes, or empty.
std::optional<std::string> size_fault(std::string_view document, std::size_t max_size);

// A line's text for a message: short, and only its printable ASCII.
std::string shown(std::string_view line);

// The words of a line separated by single spaces; an empty word (two spaces, a space
// at either end) is kept so that the caller refuses it.
std::vector<std::string_view> words_of(std::string_view line);

// Decimal, no sign, no leading zero unless the number is 0, within 64 bits.
std::optional<std::uint64_t> canonical_number(std::string_view word);

// Exactly `length` characters, each 0-9 or a-f.
bool lowercase_hex(std::string_view word, std::size_t length);

// 64 lowercase hex digits.
std::optional<Sha256Digest> sha256_from_hex(std::string_view word);

}  // namespace kolvex::text
