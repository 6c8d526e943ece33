#pragma once
// Numbers in the options file. The game writes integers, but a value is accepted
// in any decimal floating-point form and then truncated, so that a hand-edited
// "1.0" or "1e3" still counts.

#include <cstdint>
#include <optional>
#include <string_view>

namespace ormlyn::options {

// The whole of `text` as a decimal floating-point number: optional sign, digits
// with an optional fraction and exponent, or the words inf, infinity and nan in
// any case. Values beyond the double range become infinities or zero.
std::optional<double> parse_decimal_float(std::string_view text);

// Truncation toward zero; not-a-number gives 0, values beyond the range saturate.
std::int64_t truncate_to_int64(double value);

}  // namespace ormlyn::options
