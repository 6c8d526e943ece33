#pragma once
// The checks that come before the YAML parser sees a configuration's bytes.

#include <optional>
#include <string>
#include <string_view>

namespace ormlyn::yaml {

// The reader's description of the first fault when `text` is not strict UTF-8 or
// holds a character YAML does not allow in a stream (control characters other
// than tab and line breaks, U+FFFE, U+FFFF); nullopt when the text is sound.
// Rejecting NUL also keeps the parser from guessing a UTF-16 or UTF-32 encoding.
std::optional<std::string> check_text(std::string_view text);

}  // namespace ormlyn::yaml
