// `ormlyn-tool options show` and `set`, run as operators run them: what they print
// must be exactly what the page would get.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "options/client_dir.hpp"
#include "options/game_options.hpp"
#include "test_support/run_program.hpp"

namespace {

using test_support::run_program;
using test_support::run_program_within;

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
      // What the page's save would skip is refused whole, every fault named.
      {"a mistyped field", R"({"widht":1920,"height":1080})",
       "Refused the settings, nothing was saved:\n  unknown field `widht`, did you mean 'width'?"},
      {"a field of no setting", R"({"colour":1})",
       "Refused the settings, nothing was saved:\n  unknown field `colour`"},
      {"values of the wrong type", R"({"width":"1920","hud_alpha":50.5,"device":7})",
       "Refused the settings, nothing was saved:\n  `device`: 7 is not a text\n"
       "  `hud_alpha`: 50.5 is not a whole number\n  `width`: \"1920\" is not a whole number"},
      {"a number beyond 64 signed bits", R"({"fog":9223372036854775808})",
       "Refused the settings, nothing was saved:\n  `fog`: 9223372036854775808 is not a whole "
       "number"},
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

// What stands in a settings file's place may be anything: a FIFO must not stall the
// tool (nor the launcher's window, which reads the same way), a link to /dev/zero
// must not fill its memory, a huge sparse file is neither read nor turned into real
// blocks by a save. Each is refused with an error that names the file.
TEST_F(OptionsTool, SpecialAndHugeSettingsFilesAreRefusedUnread) {
  std::filesystem::create_directories(path() / "savedata");
  const struct {
    const char* what;
    std::function<void(const std::filesystem::path&)> make;
    std::string reason;
  } kinds[] = {
      {"a FIFO", [](const auto& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
       "not a regular file"},
      {"a link to /dev/zero",
       [](const auto& at) { std::filesystem::create_symlink("/dev/zero", at); },
       "not a regular file"},
      {"a sparse 1 GiB file",
       [](const auto& at) {
         test_support::write_file(at, "");
         std::filesystem::resize_file(at, std::uint64_t{1} << 30);
       },
       "the file holds 1073741824 bytes, more than the 16 MiB allowed"},
  };
  const auto budget = std::chrono::seconds(10);
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.what);
    const auto options = path() / options_file;
    kind.make(options);
    const auto shown = run_program_within({tool, "options", "show", dir()}, budget);
    EXPECT_EQ(shown.exit_status, 1);
    EXPECT_EQ(shown.err, "Gagal membaca savedata/OptionInfo.lua: " + kind.reason + "\n");
    const auto saved =
        run_program_within({tool, "options", "set", dir(), "{\"width\":1280}"}, budget);
    EXPECT_EQ(saved.exit_status, 1);
    EXPECT_EQ(saved.err, "Gagal membaca savedata/OptionInfo.lua: " + kind.reason + "\n");
    std::filesystem::remove(options);

    // The HUD file: the page sees its defaults, a save of HUD values is refused.
    const auto hud = path() / hud_file;
    kind.make(hud);
    const auto defaults = run_program_within({tool, "options", "show", dir()}, budget);
    EXPECT_EQ(defaults.exit_status, 0) << defaults.err;
    EXPECT_NE(defaults.out.find("\"hud_alpha\":100"), std::string::npos) << defaults.out;
    const auto hud_saved =
        run_program_within({tool, "options", "set", dir(), "{\"hud_alpha\":50}"}, budget);
    EXPECT_EQ(hud_saved.exit_status, 1);
    EXPECT_EQ(hud_saved.err, "Gagal menulis kavrenor_guard.hud: " + kind.reason + "\n");
    EXPECT_FALSE(exists(options_file)) << "the options file was written after the HUD failed";
    std::filesystem::remove(hud);
  }
}

// A savedata folder that is a link out of the client directory is never written
// through (nor is the HUD file written then); one leading to a folder inside works.
TEST_F(OptionsTool, ASavedataLinkLeadingOutsideIsNotWrittenThrough) {
  test_support::TempDir outside;
  test_support::write_file(outside / "OptionInfo.lua", "OptionInfoList[\"WIDTH\"] = 800\n");
  std::filesystem::create_directory_symlink(outside.path(), path() / "savedata");
  const auto refused = set(R"({"width":1280,"hud_alpha":50})");
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_EQ(refused.err,
            "Gagal menulis savedata/OptionInfo.lua: savedata leads outside the client directory "
            "through a symbolic link\n");
  EXPECT_EQ(test_support::read_file(outside / "OptionInfo.lua"),
            "OptionInfoList[\"WIDTH\"] = 800\n");
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(outside.path())) {
    ++files;
  }
  EXPECT_EQ(files, 1u) << "a file was written outside the client directory";
  EXPECT_FALSE(exists(hud_file));

  std::filesystem::remove(path() / "savedata");
  std::filesystem::create_directories(path() / "settings");
  std::filesystem::create_directory_symlink("settings", path() / "savedata");
  const auto saved = set(R"({"width":1280})");
  EXPECT_EQ(saved.exit_status, 0) << saved.err;
  EXPECT_TRUE(exists("settings/OptionInfo.lua"));
}

}  // namespace
