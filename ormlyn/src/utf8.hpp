#pragma once
// Walking UTF-8 text one sequence at a time, as the WHATWG decoder does.

#include <cstddef>
#include <string_view>

namespace ormlyn {

struct Utf8Sequence {
  std::size_t length = 0;  // bytes of the sequence, or of the maximal ill-formed subpart
  bool valid = false;      // false for overlong forms, surrogates, > U+10FFFF, cut sequences
};

// The sequence at the start of `text`, which must not be empty. An ill-formed
// start covers at least one byte, so a caller always moves on.
Utf8Sequence next_utf8_sequence(std::string_view text);

// True when every sequence of `text` is well-formed.
bool is_utf8(std::string_view text);

}  // namespace ormlyn
