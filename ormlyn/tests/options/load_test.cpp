// Loading the options file for the page: the line rules, the number rules, the
// resolution list, the device and the JSON the page receives.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "options/client_dir.hpp"
#include "options/game_options.hpp"
#include "options/option_table.hpp"

namespace {

namespace game_options = ormlyn::game_options;

using Load = ClientDir;

// Calls load and returns its state; a failed load is recorded as a test failure and yields a
// default OptionsState, so the caller's own checks then fail on missing entries.
game_options::OptionsState load_ok() {
  auto state = game_options::load();
  // The streamed message is built only when the check fails, so error() is read only on a failed
  // load.
  EXPECT_TRUE(state.has_value()) << state.error().joined();
  return state.value_or(game_options::OptionsState{});
}

TEST_F(Load, WithoutAFileEverythingIsDefault) {
  const auto state = load_ok();
  ASSERT_EQ(state.options.size(), 33u);
  // Matches each table entry's page_name to its default; a changed table default would still pass
  // here, so some values are also pinned by number below.
  for (const auto& entry : game_options::option_table) {
    EXPECT_EQ(state.options.at(std::string(entry.page_name)), entry.default_value)
        << entry.page_name;
  }
  EXPECT_EQ(state.options.at("render"), 0);
  EXPECT_EQ(state.options.at("width"), 1024);
  EXPECT_EQ(state.options.at("auto_pm"), 1);
  EXPECT_EQ(state.options.at("hud_show"), 1);
  EXPECT_EQ(state.options.at("hud_alpha"), 100);
  // Only the built-in sizes; a current size outside them makes it five, as a later test shows.
  EXPECT_EQ(state.resolutions.size(), 4u);
  EXPECT_EQ(state.device, "{00000000-0000-0000-0000-000000000000}");
  ASSERT_EQ(state.devices.size(), 1u);
  EXPECT_EQ(state.devices[0].id, "{00000000-0000-0000-0000-000000000000}");
  // The offered device's name comes from mac_gpu_name, or is empty when that gives no value.
  EXPECT_EQ(state.devices[0].name, game_options::mac_gpu_name().value_or(""));
  // Loading only reads: no savedata folder may appear.
  EXPECT_FALSE(exists("savedata"));
}

// One load case: the file text, the page name and the number expected after parsing and clamping;
// what labels a failure.
struct ValueCase {
  const char* what;
  std::string file;
  const char* option;
  std::int64_t expected;
};

// From the cases: 2.9 truncates to 2 then clamps to 1, inf saturates to the width maximum of 7680,
// nan reads 0, and 100 rises to the 640 minimum. A line ending in a semicolon is skipped, the
// first qualifying line wins, and keys are case-sensitive. A bare carriage return is no line
// break, so that file is one line starting with x.
TEST_F(Load, LinesAndNumbersFollowTheRules) {
  const ValueCase cases[] = {
      {"plain", "OptionInfoList[\"WIDTH\"] = 1600\n", "width", 1600},
      {"below the minimum", "OptionInfoList[\"WIDTH\"] = 100\n", "width", 640},
      {"height minimum is 640", "OptionInfoList[\"HEIGHT\"] = 480\n", "height", 640},
      {"above the maximum", "OptionInfoList[\"Bgm_Volume\"] = 200\n", "bgm_volume", 127},
      {"truncated then clamped", "OptionInfoList[\"ISFULLSCREENMODE\"] = 2.9\n", "fullscreen", 1},
      {"exponent", "OptionInfoList[\"Effect_Volume\"] = 1e1\n", "effect_volume", 10},
      {"not a number is zero", "OptionInfoList[\"TEXTUREMODE\"] = nan\n", "texture", 0},
      {"infinity saturates", "OptionInfoList[\"WIDTH\"] = inf\n", "width", 7680},
      {"minus zero", "CmdOnOffList[\"/fog\"] = -0\n", "fog", 0},
      {"semicolon: default", "OptionInfoList[\"WIDTH\"] = 1280;\n", "width", 1024},
      {"semicolon skipped, later line counts",
       "OptionInfoList[\"WIDTH\"] = 1280;\nOptionInfoList[\"WIDTH\"] = 1366\n", "width", 1366},
      {"first qualifying line wins",
       "OptionInfoList[\"WIDTH\"] = 1280\nOptionInfoList[\"WIDTH\"] = 1366\n", "width", 1280},
      {"white space everywhere", " \t OptionInfoList[\"WIDTH\"]\t=\t 1280 \t\r\n", "width", 1280},
      {"unicode white space",
       "\u3000OptionInfoList[\"WIDTH\"]\u00a0=\u2003"
       "1280\u202f\n",
       "width", 1280},
      {"no blanks", "OptionInfoList[\"WIDTH\"]=1280", "width", 1280},
      {"case matters", "optioninfolist[\"WIDTH\"] = 1280\n", "width", 1024},
      {"commented out", "-- OptionInfoList[\"WIDTH\"] = 1280\n", "width", 1024},
      {"other key with the same start", "OptionInfoList[\"WIDTH\"]2 = 1280\n", "width", 1024},
      {"double equals", "OptionInfoList[\"WIDTH\"] == 1280\n", "width", 1024},
      {"old width is not width", "OptionInfoList[\"OLD_WIDTH\"] = 1280\n", "width", 1024},
      {"invalid UTF-8 around it",
       "\xff\xfe garbage \xc3\x28\nOptionInfoList[\"WIDTH\"] = 1280\n\x80\n", "width", 1280},
      {"invalid UTF-8 in the value",
       "OptionInfoList[\"WIDTH\"] = 12\xff"
       "80\n",
       "width", 1024},
      {"carriage returns only", "x\rOptionInfoList[\"WIDTH\"] = 1280\r", "width", 1024},
  };
  // Each case overwrites the options file, so no earlier case's lines reach this load.
  for (const auto& c : cases) {
    write(options_file, c.file);
    EXPECT_EQ(load_ok().options.at(c.option), c.expected) << c.what;
  }
}

// 1600 by 900 is not built in, so it is inserted by size between 1366 by 768 and 1920 by 1080;
// 1366 by 768 is built in, so nothing is added for it.
TEST_F(Load, ACurrentSizeOutsideTheListIsAddedInOrder) {
  write(options_file, "OptionInfoList[\"WIDTH\"] = 1600\nOptionInfoList[\"HEIGHT\"] = 900\n");
  const std::vector<std::pair<std::int64_t, std::int64_t>> expected{
      {1024, 768}, {1280, 720}, {1366, 768}, {1600, 900}, {1920, 1080}};
  EXPECT_EQ(load_ok().resolutions, expected);

  write(options_file, "OptionInfoList[\"WIDTH\"] = 1366\nOptionInfoList[\"HEIGHT\"] = 768\n");
  EXPECT_EQ(load_ok().resolutions.size(), 4u);
}

// The first quoted value wins. The unquoted {1234} line is skipped in favour of the later "b", and
// a lone quote keeps the default. Two quotes give an empty id, and "a" b" keeps everything between
// its first and last quote.
TEST_F(Load, TheDeviceIsTheFirstQuotedId) {
  const struct {
    std::string file;
    std::string device;
  } cases[] = {
      {"OptionInfoList[\"DX9DEVICEID\"] = \"{1234}\"\n", "{1234}"},
      {"OptionInfoList[\"DX9DEVICEID\"] = {1234}\nOptionInfoList[\"DX9DEVICEID\"] = \"b\"\n", "b"},
      {"OptionInfoList[\"DX9DEVICEID\"] = \"\n", "{00000000-0000-0000-0000-000000000000}"},
      {"OptionInfoList[\"DX9DEVICEID\"] = \"\"\n", ""},
      {"OptionInfoList[\"DX9DEVICEID\"] = \"a\" b\"\n", "a\" b"},
      {"OptionInfoList[\"DX9DEVICEID\"] = \"\xff\"\n", "\xef\xbf\xbd"},
  };
  for (const auto& c : cases) {
    write(options_file, c.file);
    const auto state = load_ok();
    EXPECT_EQ(state.device, c.device) << c.file;
    // nlohmann's dump throws on text that is not valid UTF-8, so this shows the invalid byte was
    // replaced before it reached the device.
    EXPECT_NO_THROW((void)game_options::to_json(state).dump()) << c.file;
  }
}

TEST_F(Load, HudValuesJoinTheOptions) {
  write(hud_file, "hud=off\nhud_alpha=55\n");
  const auto state = load_ok();
  EXPECT_EQ(state.options.at("hud_show"), 0);
  EXPECT_EQ(state.options.at("hud_alpha"), 55);
}

TEST_F(Load, AnUnreadableFileFailsWithTheSystemError) {
  // A directory in the file's place cannot be read; the error names the relative path and the
  // system's message.
  std::filesystem::create_directories(path() / options_file);
  auto state = game_options::load();
  ASSERT_FALSE(state.has_value());
  EXPECT_EQ(state.error().joined(), "Gagal membaca savedata/OptionInfo.lua: Is a directory");
}

TEST(OptionsJson, IsTheCompactFormThePageReads) {
  game_options::OptionsState state;
  state.options = {{"width", 1600}, {"aura", 1}, {"hud_alpha", 40}};
  state.resolutions = {{1024, 768}, {1600, 900}};
  state.device = "{0}";
  state.devices = {{"{0}", "Card \"X\""}};
  // dump() without indent gives the compact form. nlohmann's default object sorts its keys, so
  // aura precedes width whatever the map's order, and the quotes in the name are escaped.
  EXPECT_EQ(game_options::to_json(state).dump(),
            R"({"device":"{0}","devices":[{"id":"{0}","name":"Card \"X\""}],)"
            R"("options":{"aura":1,"hud_alpha":40,"width":1600},)"
            R"("resolutions":[[1024,768],[1600,900]]})");
}

TEST(OptionsJson, ParametersMustBeAnObject) {
  EXPECT_TRUE(game_options::parameters_object(nlohmann::json::object()).has_value());
  const auto object = game_options::parameters_object(nlohmann::json::parse(R"({"width":1})"));
  ASSERT_TRUE(object.has_value());
  EXPECT_EQ(object->at("width"), 1);
  // Every value that is not an object is refused with the same leading text, while an empty object
  // passes.
  for (const char* text : {"[1,2]", "null", "\"width\"", "5"}) {
    const auto refused = game_options::parameters_object(nlohmann::json::parse(text));
    ASSERT_FALSE(refused.has_value()) << text;
    EXPECT_TRUE(refused.error().message().starts_with("Pengaturan yang dikirim bukan objek JSON"))
        << refused.error().message();
  }
}

}  // namespace
