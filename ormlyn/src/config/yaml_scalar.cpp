/*
 * Classifies plain scalar text the way this reader resolves it, and names values for error
 * messages. parse_integer does the shared work for parse_int32 and parse_uint64: it strips a sign,
 * picks a radix from a 0x, 0o or 0b prefix, rejects decimal leading zeros, then adds up digits
 * while tracking whether the magnitude stays within a limit the caller gives. describe_plain tries
 * null, boolean, integer, float and then string, in that order, and the first match names the
 * value.
 */
#include "config/yaml_scalar.hpp"

#include <cstdint>

namespace ormlyn::yaml {
namespace {

bool is_digit(char c, int radix) {
  if (radix == 16)
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  // Since '0' + 10 is ':', radix 10 accepts '0' to '9', radix 8 accepts '0' to '7', and radix 2
  // accepts '0' and '1'.
  return c >= '0' && c < static_cast<char>('0' + radix);
}

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  // This is reached only for characters that passed is_digit with radix 16, so c is 'A' to 'F'
  // here.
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

namespace {

// The sign and value of an integer text; `fits` is false when the value exceeds
// `limit` (for a negative text, its magnitude `limit` + 1).
struct Integer {
  bool negative = false;
  std::uint64_t magnitude = 0;
  bool fits = true;
};

std::optional<Integer> parse_integer(std::string_view text, std::uint64_t limit) {
  Integer integer;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    integer.negative = text[0] == '-';
    text.remove_prefix(1);
  }
  int radix = 10;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'o' || text[1] == 'b')) {
    radix = text[1] == 'x' ? 16 : text[1] == 'o' ? 8 : 2;
    text.remove_prefix(2);
  } else if (text.size() > 1 && text[0] == '0') {
    return std::nullopt;  // leading zeros make a string in YAML 1.2
  }
  // A bare sign or a bare prefix, such as "+" or "0x", is not an integer.
  if (text.empty()) return std::nullopt;
  // A negative text may reach one past the limit: for int32, "-2147483648" has magnitude
  // 2147483648.
  const std::uint64_t most = integer.negative ? limit + 1 : limit;
  // Stops growing once past the limit, so that any length of digits is handled.
  for (char c : text) {
    if (!is_digit(c, radix)) return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(digit_value(c));
    // Scanning goes on after an overflow, so a later non-digit still makes the text no integer at
    // all.
    if (!integer.fits) continue;
    // This is magnitude * radix + digit > most, rearranged so that it cannot overflow. For int32,
    // magnitude 214748364 with digit 8 overflows a positive text (bound 214748363) but fits a
    // negative one (bound 214748364).
    if (integer.magnitude > (most - digit) / radix) {
      integer.fits = false;
    } else {
      integer.magnitude = integer.magnitude * radix + digit;
    }
  }
  return integer;
}

}  // namespace

IntegerText parse_int32(std::string_view text) {
  auto integer = parse_integer(text, (std::uint64_t{1} << 31) - 1);
  if (!integer) return {};
  IntegerText result{.is_integer = true};
  if (integer->fits) {
    auto signed_value = static_cast<std::int64_t>(integer->magnitude);
    // The magnitude is at most 2^31, so negating it in 64 bits and narrowing always gives a value
    // in int32's range.
    result.value = static_cast<std::int32_t>(integer->negative ? -signed_value : signed_value);
  }
  return result;
}

UnsignedText parse_uint64(std::string_view text) {
  auto integer = parse_integer(text, UINT64_MAX - 1);
  if (!integer) return {};
  UnsignedText result{.is_integer = true};
  // "-0" gives 0. Any other negative text stays an integer but has no value.
  if (integer->fits && (!integer->negative || integer->magnitude == 0)) {
    result.value = integer->magnitude;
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
    // An exponent needs digits, so "1e" and "1e+" are not floats.
    if (exponent == 0) return false;
    i += exponent;
  }
  return i == text.size();
}

std::string describe_string(std::string_view text) {
  std::string out = "string \"";
  for (char c : text) {
    // Quotes and backslashes are escaped: a"b becomes string "a\"b".
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + '"';
}

std::string describe_plain(std::string_view text) {
  std::string quoted = "`" + std::string(text) + "`";
  if (is_null_text(text)) return "unit value";
  if (parse_bool(text)) return "boolean " + quoted;
  // is_integer is true even for out-of-range digits, so "99999999999" is also described as an
  // integer.
  if (parse_int32(text).is_integer) return "integer " + quoted;
  if (is_float_text(text)) return "floating point " + quoted;
  return describe_string(text);
}

}  // namespace ormlyn::yaml
