// Where the web view keeps its data: under LOCALAPPDATA when that is set, else
// wherever the platform keeps it.

#include <gtest/gtest.h>

#include <cstdlib>

#include "ui/run.hpp"

namespace ormlyn::ui {
namespace {

TEST(WebViewDataTest, FollowsLocalAppData) {
  const char* before = std::getenv("LOCALAPPDATA");
  const std::string previous = before ? before : "";
  ::setenv("LOCALAPPDATA", "/home/player/local", 1);
  EXPECT_EQ(web_view_data_directory(),
            std::filesystem::path("/home/player/local/Kavrenor/PatcherWebView"));
  ::unsetenv("LOCALAPPDATA");
  EXPECT_EQ(web_view_data_directory(), std::nullopt);
  if (before) ::setenv("LOCALAPPDATA", previous.c_str(), 1);
}

}  // namespace
}  // namespace ormlyn::ui
