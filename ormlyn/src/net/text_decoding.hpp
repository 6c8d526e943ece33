#pragma once
// The charset a response's Content-Type names; the text itself is decoded by the
// archive library (kolvex/text_encoding.hpp), which every reader of a patch list shares.

#include <optional>
#include <string>
#include <string_view>

namespace ormlyn::patcher {

// The value of the "charset" parameter of a Content-Type header value, unquoted.
std::optional<std::string> charset_parameter(std::string_view content_type);

}  // namespace ormlyn::patcher
