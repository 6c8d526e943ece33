#include "net/text_decoding.hpp"

#include <gtest/gtest.h>

namespace ormlyn::patcher {
namespace {

TEST(TextDecoding, FindsTheCharsetParameter) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"text/plain", std::nullopt},
      {"text/plain; charset=utf-8", "utf-8"},
      {"text/plain;CHARSET=\"Windows-1252\"", "Windows-1252"},
      {"text/plain; format=flowed; charset=latin1 ; x=y", "latin1"},
      {"text/plain; name=\"a;charset=b\"; charset=utf-16le", "utf-16le"},
      {"text/plain; novalue; charset=ascii", "ascii"},
  };
  for (const auto& [type, charset] : cases) EXPECT_EQ(charset_parameter(type), charset) << type;
}

TEST(TextDecoding, MapsWhatwgLabels) {
  EXPECT_EQ(encoding_for_label(" UTF8 "), TextEncoding::Utf8);
  EXPECT_EQ(encoding_for_label("unicode-1-1-utf-8"), TextEncoding::Utf8);
  EXPECT_EQ(encoding_for_label("utf-16"), TextEncoding::Utf16Le);
  EXPECT_EQ(encoding_for_label("UTF-16BE"), TextEncoding::Utf16Be);
  EXPECT_EQ(encoding_for_label("iso-8859-1"), TextEncoding::Windows1252);
  EXPECT_EQ(encoding_for_label("US-ASCII"), TextEncoding::Windows1252);
  EXPECT_EQ(encoding_for_label("utf-7"), std::nullopt);
}

TEST(TextDecoding, DecodesByLabelUnlessAByteOrderMarkSaysOtherwise) {
  struct Case {
    std::string body;
    std::string content_type;
    std::string text;
  };
  const Case cases[] = {
      {"1 caf\xC3\xA9.thor", "text/plain", "1 caf\xC3\xA9.thor"},
      {"1 caf\xE9.thor", "text/plain; charset=windows-1252", "1 caf\xC3\xA9.thor"},
      {"\x80\x9F", "text/plain; charset=latin1",
       "\xE2\x82\xAC\xC5\xB8"},  // windows-1252, not latin1
      {"1 caf\xE9.thor", "text/plain; charset=klingon", "1 caf\xEF\xBF\xBD.thor"},
      {"1 caf\xE9.thor", "text/plain", "1 caf\xEF\xBF\xBD.thor"},
      {std::string("1\0a", 3), "text/plain; charset=utf-16le", "1\xEF\xBF\xBD"},
      {std::string("\0001\0 \0a", 6), "text/plain; charset=utf-16be", "1 a"},
      {std::string("1\0 \0a\0", 6), "text/plain; charset=utf-16le", "1 a"},
      // A byte-order mark overrides the label and is removed.
      {"\xEF\xBB\xBF"
       "1 a",
       "text/plain; charset=utf-16be", "1 a"},
      {std::string("\xFF\xFE"
                   "1\0 \0a\0",
                   8),
       "text/plain; charset=windows-1252", "1 a"},
      {std::string("\xFE\xFF\0"
                   "1\0 \0a",
                   8),
       "text/plain", "1 a"},
      // Malformed input becomes U+FFFD, one per maximal bad subpart.
      {"a\xF0\x9F\x98z", "", "a\xEF\xBF\xBDz"},
      {"\xED\xA0\x80", "", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {std::string("\x3D\xD8\x00\xDE", 4), "text/plain; charset=utf-16le", "\xF0\x9F\x98\x80"},
      {std::string("\x00\xDE\x3D\xD8", 4), "text/plain; charset=utf-16le",
       "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_text(c.body, c.content_type), c.text) << c.content_type;
  }
}

}  // namespace
}  // namespace ormlyn::patcher
