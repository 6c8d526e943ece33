#include <gtest/gtest.h>

#include "ui/web_address.hpp"

namespace ormlyn::ui {
namespace {

TEST(WebAddressTest, OnlyAbsoluteHttpAndHttpsAddressesPass) {
  const std::vector<std::pair<std::string, bool>> cases{
      {"https://example.org", true},
      {"http://127.0.0.1:8080/path?q=1#f", true},
      {"HTTPS://Example.org/", true},
      {"https://user@example.org/", true},
      {"https://", false},
      {"https:///path", false},
      {"https://:80/", false},
      {"https://example.org/a b", false},
      {"https://example.org/\n", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://example.org", false},
      {"//example.org", false},
      {"-a", false},
      {"--version", false},
      {"example.org", false},
      {"", false},
  };
  for (const auto& [address, passes] : cases) {
    EXPECT_EQ(is_web_address(address), passes) << address;
  }
}

TEST(WebAddressTest, TheLogNeverSeesTheQuery) {
  EXPECT_EQ(loggable_address("https://a.org/p?token=secret#x"), "https://a.org/p");
  EXPECT_EQ(loggable_address("file:///x#y"), "file:///x");
  EXPECT_EQ(loggable_address("https://a.org/p"), "https://a.org/p");
}

}  // namespace
}  // namespace ormlyn::ui
