/*
 * Converts between bytes in a few text encodings and UTF-8 strings. decode_text picks the encoding
 * from a byte order mark, or else from a charset label resolved by encoding_for_label. It then
 * hands the bytes to the UTF-8, UTF-16 or Windows-1252 decoder, and returns text without reporting
 * an error. encode_text goes the other way and returns nullopt when the UTF-8 input is malformed
 * or the converter for the target reports failure. The UTF-16 paths are built here from
 * append_code_point and next_code_point, and the other encodings call the utf8 and win1252
 * helpers.
 */
#include <array>
#include <cstdint>
#include <utility>

#include "kolvex/text_encoding.hpp"
#include "kolvex/utf8.hpp"
#include "kolvex/win1252.hpp"

namespace kolvex {
namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// Only space, tab, LF, form feed and CR count here; vertical tab does not, so a label padded with
// it finds no match.
bool is_ascii_whitespace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_ascii_whitespace(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ascii_whitespace(text.back())) text.remove_suffix(1);
  return text;
}

// Only A-Z change; bytes of 0x80 and above pass through untouched, so a label with non-ASCII
// letters simply finds no entry.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Writes cp as 1 to 4 UTF-8 bytes, and callers pass at most U+10FFFF. For example, U+00E9 takes
// the two-byte branch: 0xC0 | 3 gives 0xC3 and 0x80 | 0x29 gives 0xA9.
void append_code_point(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// WHATWG UTF-16 decode: unpaired surrogates and a lone final byte become U+FFFD.
std::string decode_utf16(std::string_view in, bool big_endian) {
  std::string out;
  out.reserve(in.size());
  // Reads the 16-bit unit at byte i in the chosen byte order; each caller checks first that i + 1
  // is in range.
  auto unit = [&](std::size_t i) -> std::uint32_t {
    const auto a = static_cast<std::uint8_t>(in[i]), b = static_cast<std::uint8_t>(in[i + 1]);
    return big_endian ? (a << 8 | b) : (b << 8 | a);
  };
  std::size_t i = 0;
  while (i + 1 < in.size()) {
    const std::uint32_t u = unit(i);
    i += 2;
    if (u < 0xD800 || u > 0xDFFF) {
      append_code_point(out, u);
    } else if (u <= 0xDBFF && i + 1 < in.size() && unit(i) >= 0xDC00 && unit(i) <= 0xDFFF) {
      append_code_point(out, 0x10000 + ((u - 0xD800) << 10) + (unit(i) - 0xDC00));
      i += 2;
    } else {
      out += replacement;
    }
  }
  // An odd total length leaves one byte that the loop could not pair.
  if (i < in.size()) out += replacement;
  return out;
}

// Any malformed UTF-8 sequence makes the whole result nullopt, and the partial output is
// discarded.
std::optional<std::string> encode_utf16(std::string_view utf8, bool big_endian) {
  std::string out;
  out.reserve(utf8.size() * 2);
  auto put = [&](std::uint32_t unit) {
    const auto high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
    out += big_endian ? high : low;
    out += big_endian ? low : high;
  };
  for (std::size_t pos = 0; pos < utf8.size();) {
    auto cp = next_code_point(utf8, pos);
    if (!cp) return std::nullopt;
    if (*cp < 0x10000) {
      put(*cp);
    } else {
      // Splits a supplementary code point into a surrogate pair. For example, 0x1F600 - 0x10000 =
      // 0xF600 gives 0xD800 + 0x3D and 0xDC00 + 0x200.
      put(0xD800 + ((*cp - 0x10000) >> 10));
      put(0xDC00 + ((*cp - 0x10000) & 0x3FF));
    }
  }
  return out;
}

}  // namespace

std::optional<TextEncoding> encoding_for_label(std::string_view label) {
  using enum TextEncoding;
  static constexpr std::array<std::pair<std::string_view, TextEncoding>, 32> labels{{
      {"unicode-1-1-utf-8", Utf8},
      {"unicode11utf8", Utf8},
      {"unicode20utf8", Utf8},
      {"utf-8", Utf8},
      {"utf8", Utf8},
      {"x-unicode20utf8", Utf8},
      {"csunicode", Utf16Le},
      {"iso-10646-ucs-2", Utf16Le},
      {"ucs-2", Utf16Le},
      {"unicode", Utf16Le},
      {"unicodefeff", Utf16Le},
      {"utf-16", Utf16Le},
      {"utf-16le", Utf16Le},
      {"unicodefffe", Utf16Be},
      {"utf-16be", Utf16Be},
      {"ansi_x3.4-1968", Windows1252},
      {"ascii", Windows1252},
      {"cp1252", Windows1252},
      {"cp819", Windows1252},
      {"csisolatin1", Windows1252},
      {"ibm819", Windows1252},
      {"iso-8859-1", Windows1252},
      {"iso-ir-100", Windows1252},
      {"iso8859-1", Windows1252},
      {"iso88591", Windows1252},
      {"iso_8859-1", Windows1252},
      {"iso_8859-1:1987", Windows1252},
      {"l1", Windows1252},
      {"latin1", Windows1252},
      {"us-ascii", Windows1252},
      {"windows-1252", Windows1252},
      {"x-cp1252", Windows1252},
  }};
  // Matching is exact after trimming ASCII white space and lowering A-Z. A label " UTF-8" with a
  // trailing tab finds utf-8, while "utf 8" finds nothing and gives nullopt.
  const std::string key = ascii_lower(trim(label));
  for (const auto& [name, encoding] : labels) {
    if (name == key) return encoding;
  }
  return std::nullopt;
}

DecodedText decode_text(std::string_view bytes, std::string_view charset_label) {
  DecodedText out;
  // A byte order mark overrides charset_label, which is then ignored. The mark's bytes are dropped
  // before decoding, and their presence is recorded in byte_order_mark.
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    out.byte_order_mark = true;
    bytes.remove_prefix(3);
  } else if (bytes.starts_with("\xFF\xFE")) {
    out.encoding = TextEncoding::Utf16Le;
    out.byte_order_mark = true;
    bytes.remove_prefix(2);
  } else if (bytes.starts_with("\xFE\xFF")) {
    out.encoding = TextEncoding::Utf16Be;
    out.byte_order_mark = true;
    bytes.remove_prefix(2);
  } else if (!charset_label.empty()) {
    // An unknown label falls back to UTF-8; an empty label leaves the encoding that DecodedText
    // starts with.
    out.encoding = encoding_for_label(charset_label).value_or(TextEncoding::Utf8);
  }
  switch (out.encoding) {
    case TextEncoding::Utf8: out.text = to_utf8_lossy(bytes); break;
    case TextEncoding::Utf16Le: out.text = decode_utf16(bytes, false); break;
    case TextEncoding::Utf16Be: out.text = decode_utf16(bytes, true); break;
    case TextEncoding::Windows1252: out.text = *string_from_win_1252(bytes); break;
  }
  return out;
}

std::optional<std::string> encode_text(std::string_view utf8, TextEncoding encoding) {
  switch (encoding) {
    case TextEncoding::Utf8:
      // UTF-8 output is a plain copy, given only for valid input.
      if (!is_utf8(utf8)) return std::nullopt;
      return std::string(utf8);
    case TextEncoding::Utf16Le: return encode_utf16(utf8, false);
    case TextEncoding::Utf16Be: return encode_utf16(utf8, true);
    case TextEncoding::Windows1252: {
      auto encoded = string_to_win_1252(utf8);
      if (!encoded) return std::nullopt;
      return std::move(*encoded);
    }
  }
  // Reached only for a value outside the enumerators handled above.
  return std::nullopt;
}

}  // namespace kolvex
