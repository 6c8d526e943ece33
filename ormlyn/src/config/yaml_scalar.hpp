#pragma once
// How the configuration reader resolves plain YAML scalars (the YAML 1.2 core
// schema): null, booleans and integers are recognised by their text; a quoted or
// otherwise tagged scalar is always a string.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ormlyn::yaml {

// "", "~", "null", "Null" or "NULL".
bool is_null_text(std::string_view text);

// true/True/TRUE and false/False/FALSE; nothing else is a boolean.
std::optional<bool> parse_bool(std::string_view text);

// An integer in decimal (no leading zeros), 0x hex, 0o octal or 0b binary, with
// an optional sign. `value` is set only when it fits in 32 bits.
struct IntegerText {
  bool is_integer = false;
  std::optional<std::int32_t> value;
};
IntegerText parse_int32(std::string_view text);
// The same forms; `value` is set only when the integer is not negative and fits in
// 64 bits.
struct UnsignedText {
  bool is_integer = false;
  std::optional<std::uint64_t> value;
};
UnsignedText parse_uint64(std::string_view text);

// A decimal floating-point number, .inf or .nan in any of their spellings.
bool is_float_text(std::string_view text);

// The unexpected value of a plain scalar as the reader's messages name it:
// "unit value", "boolean `true`", "integer `5`", "floating point `1.5`" or
// "string \"text\"".
std::string describe_plain(std::string_view text);
// A string value in the same style: "string \"text\"".
std::string describe_string(std::string_view text);

}  // namespace ormlyn::yaml
