/*
 * Parses numbers from the options file. parse_decimal_float strips one sign and accepts inf,
 * infinity or nan in any case. It checks the shape of the rest with split_decimal, converts it
 * with std::from_chars, and uses beyond_largest to settle results that fall outside the double
 * range. truncate_to_int64 then turns a double into a whole number, saturating at the int64
 * limits.
 */
#include "options/float_value.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace ormlyn::options {
namespace {

bool equals_ignoring_case(std::string_view text, std::string_view lower) {
  return std::ranges::equal(text, lower, [](char a, char b) {
    // Only ASCII upper case is folded; `lower` must already be lower case, and the two lengths
    // must match.
    return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
  });
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

struct Decimal {
  std::string_view integer_digits;
  std::string_view fraction_digits;
  std::string_view exponent;  // with its sign, without the "e"
};

// Digits, an optional fraction and an optional exponent, with at least one digit
// before the exponent; nothing else.
std::optional<Decimal> split_decimal(std::string_view text) {
  Decimal parts;
  std::size_t at = 0;
  while (at < text.size() && is_digit(text[at])) ++at;
  parts.integer_digits = text.substr(0, at);
  if (at < text.size() && text[at] == '.') {
    const std::size_t start = ++at;
    while (at < text.size() && is_digit(text[at])) ++at;
    parts.fraction_digits = text.substr(start, at - start);
  }
  // A lone "." or empty text has no digits and is refused, while "5." and ".5" pass.
  if (parts.integer_digits.empty() && parts.fraction_digits.empty()) return std::nullopt;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    parts.exponent = text.substr(++at);
    // A leading sign counts as 0 or 1 so the digit scan starts after it; "e" or "e+" with no
    // digits after them are refused.
    std::size_t digits = parts.exponent.starts_with('+') || parts.exponent.starts_with('-');
    if (digits == parts.exponent.size()) return std::nullopt;
    for (; digits < parts.exponent.size(); ++digits) {
      if (!is_digit(parts.exponent[digits])) return std::nullopt;
    }
    return parts;
  }
  // Anything else after the digits, as in "1.2.3", "1x" or "0x1", is refused.
  if (at != text.size()) return std::nullopt;
  return parts;
}

// Whether a number too large or too small for a double is large: the power of ten
// of its first significant digit decides.
bool beyond_largest(const Decimal& parts) {
  std::int64_t power = 0;
  if (auto first = parts.integer_digits.find_first_not_of('0'); first != std::string_view::npos) {
    // power is the position of the first significant digit: "123.4" gives 3 - 0 = 3, and "0.004"
    // has no nonzero integer digit, so the fraction's two leading zeros give -2.
    power = static_cast<std::int64_t>(parts.integer_digits.size() - first);
  } else {
    power = -static_cast<std::int64_t>(parts.fraction_digits.find_first_not_of('0'));
  }
  std::int64_t exponent = 0;
  for (char c : parts.exponent) {
    // Far past any double's range either way, so the exact value no longer matters.
    if (is_digit(c)) exponent = std::min<std::int64_t>(exponent * 10 + (c - '0'), 1'000'000);
  }
  if (parts.exponent.starts_with('-')) exponent = -exponent;
  // The value is at least 10^(power+exponent-1), so a positive sum means it overflowed rather than
  // underflowed: "5e400" gives 1 + 400, infinity; "0.05e-400" gives -1 - 400, zero.
  return power + exponent > 0;
}

}  // namespace

std::optional<double> parse_decimal_float(std::string_view text) {
  bool negative = false;
  if (text.starts_with('+') || text.starts_with('-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  const double sign = negative ? -1.0 : 1.0;
  if (equals_ignoring_case(text, "inf") || equals_ignoring_case(text, "infinity")) {
    return sign * std::numeric_limits<double>::infinity();
  }
  // NaN is returned without the sign.
  if (equals_ignoring_case(text, "nan")) return std::numeric_limits<double>::quiet_NaN();
  const auto parts = split_decimal(text);
  if (!parts) return std::nullopt;
  double value = 0;
  // `text` now starts after the sign, and chars_format::general takes both the fixed and the
  // exponent form that split_decimal allowed.
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  if (error == std::errc::result_out_of_range) {
    // On result_out_of_range from_chars provides no value, so the digits decide between infinity
    // and zero.
    return sign * (beyond_largest(*parts) ? std::numeric_limits<double>::infinity() : 0.0);
  }
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return sign * value;
}

std::int64_t truncate_to_int64(double value) {
  if (std::isnan(value)) return 0;
  // 0x1p63 is 2^63, one past the int64 maximum, so >= catches every value too large, +infinity
  // included; -2^63 itself is exactly the minimum and is cast normally.
  if (value >= 0x1p63) return std::numeric_limits<std::int64_t>::max();
  if (value < -0x1p63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

}  // namespace ormlyn::options
