// The HUD settings file: its entries, the two values the page sees and the exact
// file a save writes.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "options/client_dir.hpp"
#include "options/game_options.hpp"
#include "options/hud_options.hpp"

namespace {

namespace hud_options = ormlyn::hud_options;

// Every save writes this header verbatim before the settings lines, as SaveWritesTheExactFile
// checks.
const std::string header =
    "# Kavrenor HUD. Deleting this file restores the defaults.\r\n"
    "# Hold Ctrl and Alt in game to drag the HUD; where it lands is saved here.\r\n"
    "# A negative offset is measured from the right or bottom edge.\r\n"
    "# hud_alpha is a percentage, 20 to 100.\r\n";

// Lines split on LF with CR dropped, and key and value are trimmed of spaces, tabs and U+00A0.
// Blank lines, lines starting with '#' after trimming, and lines without '=' are skipped. The
// split is at the first '=', so "scale=2 = 3" gives value "2 = 3". Empty keys, empty values and
// duplicates are kept in order.
TEST(HudEntries, TrimsSkipsAndKeepsDuplicates) {
  const std::vector<std::pair<std::string, std::string>> expected{
      {"hud", "on"}, {"scale", "2 = 3"}, {"", "empty key"}, {"empty value", ""}, {"hud", "off"}};
  EXPECT_EQ(hud_options::entries(" hud = on \r\n\n# hud=off\n  # x=1\nno equals sign\n"
                                 "scale=2 = 3\r\n=empty key\nempty value=\n\thud\u00a0=off"),
            expected);
  EXPECT_TRUE(hud_options::entries("").empty());
}

// Only "off" in any case hides the HUD, while "0" or "off!" still shows it. The last line of a key
// decides. Alpha is clamped to 20..100, and text that is no plain integer, including an
// overflowing one, resets it to 100 rather than to the earlier line. A line of bytes that are not
// UTF-8 does not stop later keys.
TEST(HudValues, FollowTheLastLineOfEachKey) {
  const struct {
    std::string text;
    bool shown;
    std::int64_t alpha;
  } cases[] = {
      {"", true, 100},
      {"hud = OFF\n", false, 100},
      {"hud=oFf", false, 100},
      {"hud=0\n", true, 100},
      {"hud=off!\n", true, 100},
      {"hud=off\nhud=on\n", true, 100},
      {"hud_alpha=5\n", true, 20},
      {"hud_alpha=-5\n", true, 20},
      {"hud_alpha=250\n", true, 100},
      {"hud_alpha=+60\n", true, 60},
      {"hud_alpha=60\nhud_alpha=abc\n", true, 100},
      {"hud_alpha=\n", true, 100},
      {"hud_alpha=+\n", true, 100},
      {"hud_alpha=-\n", true, 100},
      {"hud_alpha=+-30\n", true, 100},
      {"hud_alpha=5 0\n", true, 100},
      {"hud_alpha=99999999999999999999\n", true, 100},
      {"hud_alpha=-99999999999999999999\n", true, 100},
      {"hud=off\n\xff\xfe\nhud_alpha=40\n", false, 40},
  };
  for (const auto& c : cases) {
    const auto values = hud_options::values_from(c.text);
    EXPECT_EQ(values.shown, c.shown) << c.text;
    EXPECT_EQ(values.alpha, c.alpha) << c.text;
  }
}

using HudFile = ClientDir;

// ClientDir has made the client folder current, so load_from finds the file there; with no file it
// gives the defaults. "hud_show" is reported as 1 or 0.
TEST_F(HudFile, LoadReadsTheFileOrDefaults) {
  using Values = std::map<std::string, std::int64_t>;
  EXPECT_EQ(hud_options::load_from(), (Values{{"hud_alpha", 100}, {"hud_show", 1}}));
  write(hud_file, "hud=off\r\nhud_alpha=5\r\n");
  EXPECT_EQ(hud_options::load_from(), (Values{{"hud_alpha", 20}, {"hud_show", 0}}));
}

// Output is always hud, hud_x, hud_y and hud_alpha in that order with CRLF, then the other
// entries, trimmed and in file order. Comments and lines without '=' are dropped. Positions are
// copied as text from their last line and default to 8. Any non-zero hud_show means on.
TEST_F(HudFile, SaveWritesTheExactFile) {
  const struct {
    const char* what;
    std::string old_file;
    nlohmann::json::object_t parameters;
    std::string expected;
  } cases[] = {
      {"no file", "", {{"hud_show", 0}}, "hud=off\r\nhud_x=8\r\nhud_y=8\r\nhud_alpha=100\r\n"},
      {"alpha alone keeps state and position",
       "hud=off\nhud_x=-40\nhud_y=12\nhud_alpha=70\n",
       {{"hud_alpha", 50}},
       "hud=off\r\nhud_x=-40\r\nhud_y=12\r\nhud_alpha=50\r\n"},
      {"clamped alpha, any non-zero shows",
       "hud=off\n",
       {{"hud_alpha", 10}, {"hud_show", 7}},
       "hud=on\r\nhud_x=8\r\nhud_y=8\r\nhud_alpha=20\r\n"},
      {"alpha above the range",
       "",
       {{"hud_alpha", 1000}},
       "hud=on\r\nhud_x=8\r\nhud_y=8\r\nhud_alpha=100\r\n"},
      {"unknown entries kept after the fixed lines, in order",
       "# old comment\nscale=2\nhud_y=12\nhud=on\nhud_x=-40\ncolor = red \nhud_alpha=30\nnoise\n",
       {{"hud_show", 0}},
       "hud=off\r\nhud_x=-40\r\nhud_y=12\r\nhud_alpha=30\r\nscale=2\r\ncolor=red\r\n"},
      {"the last position wins",
       "hud_x=1\nhud_x=2\nhud_y=3\nhud_y=-4\n",
       {{"hud_show", 1}},
       "hud=on\r\nhud_x=2\r\nhud_y=-4\r\nhud_alpha=100\r\n"},
      {"position text carried exactly",
       "hud_x = +0012\nhud_y=abc\n",
       {{"hud_alpha", 60}},
       "hud=on\r\nhud_x=+0012\r\nhud_y=abc\r\nhud_alpha=60\r\n"},
      {"bytes that are not UTF-8 kept",
       "hud_x=-40\nname=\xff\xfe\nhud=off\n",
       {{"hud_alpha", 60}},
       "hud=off\r\nhud_x=-40\r\nhud_y=8\r\nhud_alpha=60\r\nname=\xff\xfe\r\n"},
  };
  for (const auto& c : cases) {
    // An empty old_file stands for no file, so the one left by the previous case must be removed.
    if (c.old_file.empty()) {
      std::filesystem::remove(path() / hud_file);
    } else {
      write(hud_file, c.old_file);
    }
    write(options_file, "");
    const auto saved = ormlyn::game_options::save(c.parameters);
    ASSERT_TRUE(saved.has_value()) << c.what << ": " << saved.error().joined();
    EXPECT_EQ(read(hud_file), header + c.expected) << c.what;
  }
}

// When neither HUD value is a usable integer (missing, fractional, a string, null or past int64),
// save leaves the file byte for byte, LF endings and no header included. It also creates none when
// absent.
TEST_F(HudFile, SaveWithoutUsableHudValuesLeavesTheFileAlone) {
  const std::string old_file = "hud=off\nhud_alpha=70\n";
  for (const char* parameters :
       {R"({})", R"({"hud_alpha":0.5})", R"({"hud_show":"0","width":1280})",
        R"({"hud_show":null,"hud_alpha":9223372036854775808})"}) {
    write(hud_file, old_file);
    ASSERT_TRUE(ormlyn::game_options::save(nlohmann::json::parse(parameters)).has_value());
    EXPECT_EQ(read(hud_file), old_file) << parameters;
  }
  std::filesystem::remove(path() / hud_file);
  ASSERT_TRUE(ormlyn::game_options::save({}).has_value());
  EXPECT_FALSE(exists(hud_file));
}

}  // namespace
