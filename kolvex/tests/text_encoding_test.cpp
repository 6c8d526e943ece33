// Text as a server labels it: decoding by label and byte-order mark, encoding back.

#include "kolvex/text_encoding.hpp"

#include <gtest/gtest.h>

namespace kolvex {
namespace {

TEST(TextEncoding, MapsWhatwgLabels) {
  // Labels are trimmed of surrounding whitespace and matched without regard to case, so this
  // padded, uppercase alias still names UTF-8.
  EXPECT_EQ(encoding_for_label(" UTF8 "), TextEncoding::Utf8);
  EXPECT_EQ(encoding_for_label("unicode-1-1-utf-8"), TextEncoding::Utf8);
  // A bare utf-16 label means little-endian.
  EXPECT_EQ(encoding_for_label("utf-16"), TextEncoding::Utf16Le);
  EXPECT_EQ(encoding_for_label("UTF-16BE"), TextEncoding::Utf16Be);
  // Both of these labels map to windows-1252; an unsupported label such as utf-7 gives nullopt.
  EXPECT_EQ(encoding_for_label("iso-8859-1"), TextEncoding::Windows1252);
  EXPECT_EQ(encoding_for_label("US-ASCII"), TextEncoding::Windows1252);
  EXPECT_EQ(encoding_for_label("utf-7"), std::nullopt);
}

TEST(TextEncoding, DecodesByLabelUnlessAByteOrderMarkSaysOtherwise) {
  struct Case {
    std::string body;
    std::string label;
    std::string text;
  };
  // An empty or unknown label decodes as UTF-8, so invalid bytes become U+FFFD. A trailing odd
  // byte in UTF-16 also becomes U+FFFD, and a surrogate pair joins only in high-then-low order.
  const Case cases[] = {
      {"1 caf\xC3\xA9.thor", "", "1 caf\xC3\xA9.thor"},
      {"1 caf\xE9.thor", "windows-1252", "1 caf\xC3\xA9.thor"},
      {"\x80\x9F", "latin1", "\xE2\x82\xAC\xC5\xB8"},  // windows-1252, not latin1
      {"1 caf\xE9.thor", "klingon", "1 caf\xEF\xBF\xBD.thor"},
      {"1 caf\xE9.thor", "", "1 caf\xEF\xBF\xBD.thor"},
      {std::string("1\0a", 3), "utf-16le", "1\xEF\xBF\xBD"},
      {std::string("\0001\0 \0a", 6), "utf-16be", "1 a"},
      {std::string("1\0 \0a\0", 6), "utf-16le", "1 a"},
      // A byte-order mark overrides the label and is removed.
      {"\xEF\xBB\xBF"
       "1 a",
       "utf-16be", "1 a"},
      {std::string("\xFF\xFE"
                   "1\0 \0a\0",
                   8),
       "windows-1252", "1 a"},
      {std::string("\xFE\xFF\0"
                   "1\0 \0a",
                   8),
       "", "1 a"},
      // Malformed input becomes U+FFFD, one per maximal bad subpart.
      {"a\xF0\x9F\x98z", "", "a\xEF\xBF\xBDz"},
      {"\xED\xA0\x80", "", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {std::string("\x3D\xD8\x00\xDE", 4), "utf-16le", "\xF0\x9F\x98\x80"},
      {std::string("\x00\xDE\x3D\xD8", 4), "utf-16le", "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    // Only the text is compared here; which encoding and mark were found is checked in the next
    // test.
    EXPECT_EQ(decode_text(c.body, c.label).text, c.text) << c.label;
  }
}

TEST(TextEncoding, TellsWhatTheBytesWereAndEncodesBack) {
  struct Case {
    std::string bytes;
    TextEncoding encoding;
    bool byte_order_mark;
  };
  const Case cases[] = {
      {"1 caf\xC3\xA9.thor\r\n", TextEncoding::Utf8, false},
      {"\xEF\xBB\xBF"
       "1 a.thor\r\n",
       TextEncoding::Utf8, true},
      {std::string("\xFF\xFE"
                   "1\0 \0\xE9\0\x3D\xD8\x00\xDE",
                   12),
       TextEncoding::Utf16Le, true},
      {std::string("\xFE\xFF\0"
                   "1\0 \0\xE9\xD8\x3D\xDE\x00",
                   12),
       TextEncoding::Utf16Be, true},
  };
  for (const auto& c : cases) {
    // With no label, the encoding comes from the byte-order mark, or is UTF-8 when there is none,
    // and the mark is reported and stripped from the text.
    auto decoded = decode_text(c.bytes);
    EXPECT_EQ(decoded.encoding, c.encoding) << c.bytes;
    EXPECT_EQ(decoded.byte_order_mark, c.byte_order_mark) << c.bytes;
    // encode_text writes no byte-order mark, so the expected bytes skip three for UTF-8 or two for
    // UTF-16.
    EXPECT_EQ(encode_text(decoded.text, decoded.encoding),
              c.bytes.substr(c.byte_order_mark ? (c.encoding == TextEncoding::Utf8 ? 3 : 2) : 0))
        << c.bytes;
  }
  // Encoding gives nullopt when a character has no windows-1252 byte, and also when the input is
  // not valid UTF-8, whatever the target.
  EXPECT_EQ(encode_text("\xCE\xA9", TextEncoding::Windows1252), std::nullopt);
  EXPECT_EQ(encode_text("\xC3\xA9", TextEncoding::Windows1252), "\xE9");
  EXPECT_EQ(encode_text("a\xFF", TextEncoding::Utf8), std::nullopt);
  EXPECT_EQ(encode_text("a\xFF", TextEncoding::Utf16Le), std::nullopt);
}

}  // namespace
}  // namespace kolvex
