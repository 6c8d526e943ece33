// `ormlyn-tool options show` and `set`, run as operators run them: what they print
// must be exactly what the page would get.

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "options/client_dir.hpp"
#include "options/game_options.hpp"
#include "test_support/run_program.hpp"

namespace {

using test_support::run_program;

const std::string tool = ORMLYN_TOOL_PATH;

class OptionsTool : public ClientDir {
 protected:
  test_support::ProgramResult show() { return run_program({tool, "options", "show", dir()}); }
  test_support::ProgramResult set(const std::string& json) {
    return run_program({tool, "options", "set", dir(), json});
  }
  std::string dir() const { return path().string(); }
  // What "get_settings" gives the page for this directory.
  static std::string page_json() {
    return ormlyn::game_options::to_json(ormlyn::game_options::load().value()).dump();
  }
};

TEST_F(OptionsTool, ShowPrintsThePagesJsonAsOneLine) {
  write(options_file, "OptionInfoList[\"WIDTH\"] = 1600\r\nOptionInfoList[\"HEIGHT\"] = 900\r\n");
  write(hud_file, "hud=off\n");
  const auto shown = show();
  ASSERT_EQ(shown.exit_status, 0) << shown.err;
  EXPECT_EQ(shown.err, "");
  EXPECT_EQ(shown.out, page_json() + "\n");
  const auto json = nlohmann::json::parse(shown.out);
  EXPECT_EQ(json["options"]["width"], 1600);
  EXPECT_EQ(json["options"]["hud_show"], 0);
  EXPECT_EQ(json["resolutions"][3], nlohmann::json::parse("[1600,900]"));
}

TEST_F(OptionsTool, SetSavesAsThePageDoes) {
  write(options_file, "a\r\n");
  const auto saved = set(R"({"width":1920,"hud_alpha":50})");
  ASSERT_EQ(saved.exit_status, 0) << saved.err;
  EXPECT_EQ(saved.out + saved.err, "");
  EXPECT_EQ(read(options_file),
            "a\r\nOptionInfoList[\"WIDTH\"] = 1920\r\nOptionInfoList[\"OLD_WIDTH\"] = 1920\r\n");
  const auto json = nlohmann::json::parse(show().out);
  EXPECT_EQ(json["options"]["width"], 1920);
  EXPECT_EQ(json["options"]["hud_alpha"], 50);
}

TEST_F(OptionsTool, FailuresPrintThePagesErrorText) {
  const struct {
    const char* what;
    std::string json;
    std::string err;
  } cases[] = {
      {"not an object", "[1,2]",
       ormlyn::game_options::parameters_object(nlohmann::json::parse("[1,2]")).error().joined()},
      {"not JSON", "{\"width\":", "The parameters are not valid JSON"},
  };
  for (const auto& c : cases) {
    const auto refused = set(c.json);
    EXPECT_EQ(refused.exit_status, 1) << c.what;
    EXPECT_EQ(refused.err, c.err + "\n") << c.what;
    EXPECT_FALSE(exists("savedata")) << c.what;
  }

  write("savedata", "");
  const auto no_folder = set("{}");
  EXPECT_EQ(no_folder.exit_status, 1);
  EXPECT_TRUE(no_folder.err.starts_with("Gagal membuat folder savedata: ")) << no_folder.err;

  std::filesystem::remove(path() / "savedata");
  std::filesystem::create_directories(path() / options_file);
  const auto unreadable = show();
  EXPECT_EQ(unreadable.exit_status, 1);
  EXPECT_EQ(unreadable.out, "");
  EXPECT_EQ(unreadable.err, "Gagal membaca savedata/OptionInfo.lua: Is a directory\n");

  const auto missing = run_program({tool, "options", "show", dir() + "/missing"});
  EXPECT_EQ(missing.exit_status, 1);
  EXPECT_TRUE(missing.err.starts_with("Cannot enter ")) << missing.err;
}

}  // namespace
