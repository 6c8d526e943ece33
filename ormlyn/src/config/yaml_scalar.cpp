#include "config/yaml_scalar.hpp"

#include <cstdint>

namespace ormlyn::yaml {
namespace {

bool is_digit(char c, int radix) {
  if (radix == 16)
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  return c >= '0' && c < static_cast<char>('0' + radix);
}

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

std::size_t count_digits(std::string_view text, std::size_t from) {
  std::size_t end = from;
  while (end < text.size() && is_digit(text[end], 10)) ++end;
  return end - from;
}

}  // namespace

bool is_null_text(std::string_view text) {
  return text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL";
}

std::optional<bool> parse_bool(std::string_view text) {
  if (text == "true" || text == "True" || text == "TRUE") return true;
  if (text == "false" || text == "False" || text == "FALSE") return false;
  return std::nullopt;
}

IntegerText parse_int32(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  int radix = 10;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'o' || text[1] == 'b')) {
    radix = text[1] == 'x' ? 16 : text[1] == 'o' ? 8 : 2;
    text.remove_prefix(2);
  } else if (text.size() > 1 && text[0] == '0') {
    return {};  // leading zeros make a string in YAML 1.2
  }
  if (text.empty()) return {};
  // Saturates past 2^32 so that any length of digits is handled without overflow.
  std::uint64_t magnitude = 0;
  for (char c : text) {
    if (!is_digit(c, radix)) return {};
    magnitude = std::min<std::uint64_t>(magnitude * radix + digit_value(c), std::uint64_t{1} << 32);
  }
  IntegerText result{.is_integer = true};
  std::uint64_t limit = negative ? std::uint64_t{1} << 31 : (std::uint64_t{1} << 31) - 1;
  if (magnitude <= limit) {
    auto signed_value = static_cast<std::int64_t>(magnitude);
    result.value = static_cast<std::int32_t>(negative ? -signed_value : signed_value);
  }
  return result;
}

bool is_float_text(std::string_view text) {
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) text.remove_prefix(1);
  if (text == ".inf" || text == ".Inf" || text == ".INF") return true;
  if (text == ".nan" || text == ".NaN" || text == ".NAN") return true;
  std::size_t i = 0;
  std::size_t whole = count_digits(text, i);
  i += whole;
  std::size_t fraction = 0;
  if (i < text.size() && text[i] == '.') {
    fraction = count_digits(text, i + 1);
    i += 1 + fraction;
  }
  if (whole == 0 && fraction == 0) return false;
  // Digits alone are an integer, or with leading zeros a string, never a float.
  if (i == text.size() && fraction == 0 && text.back() != '.') return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exponent = count_digits(text, i);
    if (exponent == 0) return false;
    i += exponent;
  }
  return i == text.size();
}

std::string describe_string(std::string_view text) {
  std::string out = "string \"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + '"';
}

std::string describe_plain(std::string_view text) {
  std::string quoted = "`" + std::string(text) + "`";
  if (is_null_text(text)) return "unit value";
  if (parse_bool(text)) return "boolean " + quoted;
  if (parse_int32(text).is_integer) return "integer " + quoted;
  if (is_float_text(text)) return "floating point " + quoted;
  return describe_string(text);
}

}  // namespace ormlyn::yaml
