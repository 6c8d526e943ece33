#pragma once
// Reading values from the options file's text and writing values into it, with the
// file's own lines kept. Plain functions of the text, so that the file handling
// around them stays small.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "options/option_table.hpp"

namespace ormlyn::game_options {

// The row's value: the first line of its key whose whole value is a decimal number,
// truncated, else the default; clamped into the row's range.
std::int64_t option_value(const std::vector<std::string_view>& lines, const Entry& entry);

// Every row's value by page name.
std::map<std::string, std::int64_t> option_values(std::string_view text);

// The id in the first DX9DEVICEID line whose value is quoted, else the zero GUID.
std::string current_device(std::string_view text);

struct Update {
  std::string_view key;
  std::string value;
};

// The file with each line of an update's key replaced by "key = value" (the first
// matching update in list order), the updates no line matched appended in list
// order, and every line, the last included, ended with the file's line ending:
// carriage return and line feed when the file holds that pair anywhere, else a
// line feed. Works on bytes, so lines that are not UTF-8 are kept as they are.
std::string rewrite_option_text(std::string_view bytes, const std::vector<Update>& updates);

}  // namespace ormlyn::game_options
