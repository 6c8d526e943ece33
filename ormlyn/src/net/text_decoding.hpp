#pragma once
// Turning a text response body into UTF-8 the way browsers do: by the charset label
// of its Content-Type, unless a byte-order mark says otherwise.

#include <optional>
#include <string>
#include <string_view>

namespace ormlyn::patcher {

enum class TextEncoding { Utf8, Utf16Le, Utf16Be, Windows1252 };

// The encoding a WHATWG label names (surrounding whitespace and case ignored), for
// the labels of the encodings above; nullopt for every other label.
std::optional<TextEncoding> encoding_for_label(std::string_view label);

// The value of the "charset" parameter of a Content-Type header value, unquoted.
std::optional<std::string> charset_parameter(std::string_view content_type);

// Decodes `body`: a UTF-8, UTF-16LE or UTF-16BE byte-order mark wins and is removed;
// otherwise the Content-Type charset, UTF-8 when absent or unknown. Malformed
// sequences become U+FFFD.
std::string decode_text(std::string_view body, std::string_view content_type);

}  // namespace ormlyn::patcher
