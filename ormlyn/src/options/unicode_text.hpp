#pragma once
// Reading the game's text files leniently: they are meant to be UTF-8, but a byte
// that is not must never make a line unreadable or change the lines around it.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ormlyn::options {

struct CodePoint {
  std::size_t length = 0;         // bytes taken, at least one
  std::optional<char32_t> value;  // absent for an ill-formed sequence
};

// The code point at the start of `text`, which must not be empty.
CodePoint next_code_point(std::string_view text);

// Unicode's White_Space property.
bool is_white_space(char32_t code_point);

// `text` without its leading white space; ill-formed bytes are not white space.
std::string_view trim_start(std::string_view text);
// `text` without white space at either end.
std::string_view trim(std::string_view text);

// `text` with each ill-formed sequence replaced by U+FFFD.
std::string to_utf8_lossy(std::string_view text);

}  // namespace ormlyn::options
