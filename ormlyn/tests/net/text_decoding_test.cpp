/*
 * Checks that charset_parameter takes the charset value out of a media type string, or gives
 * nullopt when there is none.
 */
#include "net/text_decoding.hpp"

#include <gtest/gtest.h>

namespace ormlyn::patcher {
namespace {

TEST(TextDecoding, FindsTheCharsetParameter) {
  // The parameter name matches in any case and quotes and spaces are stripped; a quoted semicolon
  // or a parameter without '=' does not throw off the search.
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

}  // namespace
}  // namespace ormlyn::patcher
