#include <gtest/gtest.h>

#include "kolvex/win1252.hpp"

namespace kolvex {
namespace {

TEST(Win1252, DecodesEveryByteByTheWhatwgTable) {
  struct Case {
    std::string bytes;
    std::string utf8;
  };
  const Case cases[] = {
      {"data\\texture\\a.bmp", "data\\texture\\a.bmp"},
      {"\x80", "\u20AC"},  // euro sign
      {"\x81", "\u0081"},  // the five bytes without a printable character map to C1 controls
      {"\x8D\x8F\x90\x9D", "\u008D\u008F\u0090\u009D"},
      {"\x9F", "\u0178"},
      {"\xA0\xE9\xFF", "\u00A0\u00E9\u00FF"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(string_from_win_1252(c.bytes).value(), c.utf8);
}

TEST(Win1252, EncodingRoundTripsAllBytes) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  EXPECT_EQ(string_to_win_1252(string_from_win_1252(all).value()).value(), all);
}

TEST(Win1252, EncodingRefusesWhatTheEncodingCannotHold) {
  const std::string refused[] = {
      "\u03B1",        // Greek alpha
      "\U0001F600",    // outside the BMP
      "\xC3",          // truncated sequence
      "\xC0\x80",      // overlong form
      "\xED\xA0\x80",  // surrogate
      "\xFF",          // not UTF-8
  };
  for (const auto& text : refused) {
    auto result = string_to_win_1252(text);
    ASSERT_FALSE(result) << text;
    EXPECT_EQ(result.error().display(), "failed to serialize data: Encoding failed");
  }
}

}  // namespace
}  // namespace kolvex
