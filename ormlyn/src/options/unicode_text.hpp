#pragma once
// Reading the game's text files leniently: they are meant to be UTF-8, but a byte
// that is not must never make a line unreadable or change the lines around it.

#include <string_view>

namespace ormlyn::options {

// Unicode's White_Space property.
bool is_white_space(char32_t code_point);

// `text` without its leading white space; ill-formed bytes are not white space.
std::string_view trim_start(std::string_view text);
// `text` without white space at either end.
std::string_view trim(std::string_view text);

}  // namespace ormlyn::options
