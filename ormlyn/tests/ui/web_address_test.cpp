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

TEST(WebAddressTest, TheLogSeesTheSchemeAndHostOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://alice:S3cr3t-PW@host/reset/TOKEN-123", "https://host"},
      {"https://a.org/p?token=secret#x", "https://a.org"},
      {"HTTP://user@a.org:8080/p", "HTTP://a.org"},
      {"https://[::1]:443/reset/TOKEN", "https://[::1]"},
      {"https://a.org\\@evil/TOKEN", "https://a.org"},
      {"https://bad\nline/TOKEN", "https://bad?line"},
      {"file:///etc/passwd", "file://"},
      {"javascript:alert('TOKEN')", "javascript:"},
      {"relative/TOKEN", "(an address without a scheme)"},
      {"", "(an address without a scheme)"},
  };
  for (const auto& [address, logged] : cases)
    EXPECT_EQ(loggable_address(address), logged) << address;
}

}  // namespace
}  // namespace ormlyn::ui
