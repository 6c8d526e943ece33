#pragma once
// The line rules of the game's option files: the launcher understands only lines of
// the form key, "=", value, and leaves every other line alone.

#include <optional>
#include <string_view>
#include <vector>

namespace ormlyn::options {

// The lines of `text`: cut at each line feed, one carriage return dropped from the
// end of each; an empty piece after the last line feed is not a line.
std::vector<std::string_view> split_lines(std::string_view text);

// The value of `line` when, after leading white space, it starts with `key`
// exactly and then, after white space, with "="; the value is trimmed.
std::optional<std::string_view> match_key(std::string_view line, std::string_view key);

}  // namespace ormlyn::options
