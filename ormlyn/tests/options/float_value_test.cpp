// The decimal numbers of the options file and their truncation to integers.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "options/float_value.hpp"

namespace {

using ormlyn::options::parse_decimal_float;
using ormlyn::options::truncate_to_int64;

// These are the saturation targets: infinities and values past the int64 range truncate to these
// limits.
constexpr auto int64_max = std::numeric_limits<std::int64_t>::max();
constexpr auto int64_min = std::numeric_limits<std::int64_t>::min();

// Pairs an input text with the integer its parse must truncate to.
struct Case {
  std::string text;
  std::optional<std::int64_t> truncated;  // absent: not a number at all
};

TEST(FloatValue, ParsesDecimalFormsAndTruncatesTowardZero) {
  // Accepted forms are an optional sign, a leading or trailing dot, an exponent with its own sign,
  // leading zeros, and nan, inf or infinity in any case. NaN and underflow give 0. Trailing text,
  // hex, inner spaces, a bare sign, dot or exponent, a doubled sign and a nan payload are all
  // rejected.
  const Case cases[] = {
      {"1024", 1024},
      {"2.9", 2},
      {"-2.9", -2},
      {"+7", 7},
      {"-0", 0},
      {"1e3", 1000},
      {"1E3", 1000},
      {"2.5e+2", 250},
      {"15e-1", 1},
      {".5", 0},
      {"7.", 7},
      {"00012", 12},
      {"nan", 0},
      {"-NaN", 0},
      {"inf", int64_max},
      {"Infinity", int64_max},
      {"-inf", int64_min},
      {"1e400", int64_max},
      {"-1e400", int64_min},
      {"1e-400", 0},
      {"0.000000000000000000000000000000001e-400", 0},
      {"12345678901234567890", int64_max},
      {"-9223372036854775808", int64_min},
      {"1024;", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {".", std::nullopt},
      {"e3", std::nullopt},
      {"1e", std::nullopt},
      {"1e+", std::nullopt},
      {"+-1", std::nullopt},
      {"--1", std::nullopt},
      {"0x10", std::nullopt},
      {"1 0", std::nullopt},
      {"nan(1)", std::nullopt},
      {"infinit", std::nullopt},
      {"true", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_decimal_float(c.text);
    // This is checked first so a rejected text is never dereferenced; ASSERT stops at the first
    // text whose acceptance is wrong.
    ASSERT_EQ(parsed.has_value(), c.truncated.has_value()) << c.text;
    if (parsed) {
      EXPECT_EQ(truncate_to_int64(*parsed), *c.truncated) << c.text;
    }
  }
}

// The parsed "-0" must keep its sign bit rather than come back as plain zero.
TEST(FloatValue, KeepsTheSignOfZeroAndInfinity) {
  EXPECT_TRUE(std::signbit(*parse_decimal_float("-0")));
  EXPECT_TRUE(std::isinf(*parse_decimal_float("+INF")));
  EXPECT_TRUE(std::isnan(*parse_decimal_float("nan")));
}

// 0x1p63 is 2^63, one past int64_max, so it clamps down. -0x1p63 is exactly int64_min and needs no
// clamping. -0.99 goes toward zero, to 0 and not -1.
TEST(FloatValue, TruncationSaturatesAtTheLimits) {
  EXPECT_EQ(truncate_to_int64(0x1p63), int64_max);
  EXPECT_EQ(truncate_to_int64(-0x1p63), int64_min);
  EXPECT_EQ(truncate_to_int64(-0x1p64), int64_min);
  EXPECT_EQ(truncate_to_int64(0x1p62), std::int64_t{1} << 62);
  EXPECT_EQ(truncate_to_int64(-0.99), 0);
}

}  // namespace
