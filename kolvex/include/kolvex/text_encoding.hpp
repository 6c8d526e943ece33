#pragma once
// Plain text files in the encodings a server may label them with, read the way
// browsers read a response body and written back in the encoding they came in.

#include <optional>
#include <string>
#include <string_view>

namespace kolvex {

enum class TextEncoding { Utf8, Utf16Le, Utf16Be, Windows1252 };

// The encoding a WHATWG label names (surrounding whitespace and case ignored), for
// the labels of the encodings above; nullopt for every other label.
std::optional<TextEncoding> encoding_for_label(std::string_view label);

struct DecodedText {
  std::string text;  // UTF-8
  TextEncoding encoding = TextEncoding::Utf8;
  bool byte_order_mark = false;  // the bytes began with one (not part of `text`)
};

// Decodes `bytes`: a UTF-8, UTF-16LE or UTF-16BE byte-order mark wins and is removed;
// otherwise the encoding `charset_label` names, UTF-8 when it is empty or unknown.
// Malformed sequences become U+FFFD.
DecodedText decode_text(std::string_view bytes, std::string_view charset_label = {});

// `utf8` in `encoding`, or nullopt when that encoding cannot hold one of its characters
// or the text is not UTF-8. No byte-order mark is added.
std::optional<std::string> encode_text(std::string_view utf8, TextEncoding encoding);

}  // namespace kolvex
