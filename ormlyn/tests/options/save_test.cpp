// Saving the page's values into the options file: which values count, how lines
// are rewritten and appended, line endings, the device lines and the errors.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <string>

#include <nlohmann/json.hpp>

#include "options/client_dir.hpp"
#include "options/game_options.hpp"

namespace {

namespace game_options = ormlyn::game_options;

// Fixture for direct save calls. save parses the JSON text, records a failure with its joined
// error and still returns the options file as it stands on disk; save_into first replaces that
// file with the given text.
class Save : public ClientDir {
 protected:
  // Saves the parameters given as JSON text and returns the options file after it.
  std::string save(const std::string& parameters) {
    const auto saved = game_options::save(nlohmann::json::parse(parameters));
    EXPECT_TRUE(saved.has_value()) << parameters << ": " << saved.error().joined();
    return read(options_file);
  }
  std::string save_into(const std::string& file, const std::string& parameters) {
    write(options_file, file);
    return save(parameters);
  }
};

// The default device id, written when the sent device is not offered or is that default.
const std::string zero_guid = "{00000000-0000-0000-0000-000000000000}";

// Worked cases: width 800 becomes 1920 in place, and the absent OLD_WIDTH line is appended at the
// end. Height 100 rises to 640, bgm_volume 500 falls to 127 and fog -3 becomes 0. Every line of a
// sent key is rewritten, even an indented one with a semicolon that load skips. Only JSON integers
// count, so 1.5, "5", true, null, [1], 2^63 and 1e3 change nothing. One CRLF line makes every line
// end in CRLF.
TEST_F(Save, RewritesAndAppendsLines) {
  const struct {
    const char* what;
    std::string file;
    std::string parameters;
    std::string expected;
  } cases[] = {
      {"width rewritten, old width appended", "a\nOptionInfoList[\"WIDTH\"]=800\nb\n",
       R"({"width":1920})",
       "a\nOptionInfoList[\"WIDTH\"] = 1920\nb\nOptionInfoList[\"OLD_WIDTH\"] = 1920\n"},
      {"old width rewritten in place",
       "OptionInfoList[\"OLD_WIDTH\"] = 1\nOptionInfoList[\"WIDTH\"] = 2\n", R"({"width":1920})",
       "OptionInfoList[\"OLD_WIDTH\"] = 1920\nOptionInfoList[\"WIDTH\"] = 1920\n"},
      {"clamped", "", R"({"height":100,"bgm_volume":500,"fog":-3})",
       "OptionInfoList[\"HEIGHT\"] = 640\nOptionInfoList[\"OLD_HEIGHT\"] = 640\n"
       "CmdOnOffList[\"/fog\"] = 0\nOptionInfoList[\"Bgm_Volume\"] = 127\n"},
      {"appended in table order whatever the page's order", "",
       R"({"auto_pm":0,"render":1,"height":900,"width":1600})",
       "OptionInfoList[\"RENDERSYSTEM\"] = 1\nOptionInfoList[\"WIDTH\"] = 1600\n"
       "OptionInfoList[\"OLD_WIDTH\"] = 1600\nOptionInfoList[\"HEIGHT\"] = 900\n"
       "OptionInfoList[\"OLD_HEIGHT\"] = 900\nOptionInfoList[\"AutoOpen1to1Window\"] = 0\n"},
      {"every line of a key rewritten",
       "CmdOnOffList[\"/fog\"] = 1\nx\n  CmdOnOffList[\"/fog\"]=1;\n", R"({"fog":0})",
       "CmdOnOffList[\"/fog\"] = 0\nx\nCmdOnOffList[\"/fog\"] = 0\n"},
      {"only integers count", "OptionInfoList[\"Bgm_Volume\"] = 90\n",
       R"({"bgm_volume":1.5,"effect_volume":"5","fog":true,"aura":null,"sound":[1],)"
       R"("width":9223372036854775808,"height":1e3})",
       "OptionInfoList[\"Bgm_Volume\"] = 90\n"},
      {"largest and smallest integers", "",
       R"({"width":9223372036854775807,"fog":-9223372036854775808})",
       "OptionInfoList[\"WIDTH\"] = 7680\nOptionInfoList[\"OLD_WIDTH\"] = 7680\n"
       "CmdOnOffList[\"/fog\"] = 0\n"},
      {"unknown names ignored, file only normalised", "a\nb", R"({"colour":3})", "a\nb\n"},
      {"carriage returns kept for every line, appended ones too",
       "a\r\nOptionInfoList[\"WIDTH\"] = 1\r\nb", R"({"width":1280})",
       "a\r\nOptionInfoList[\"WIDTH\"] = 1280\r\nb\r\nOptionInfoList[\"OLD_WIDTH\"] = 1280\r\n"},
      {"one carriage return pair makes every line end so", "a\nb\r\nc\n", "{}", "a\r\nb\r\nc\r\n"},
      {"line feeds stay line feeds", "a\nb\n", R"({"fog":1})",
       "a\nb\nCmdOnOffList[\"/fog\"] = 1\n"},
      {"blank lines kept", "\n\na\n\n", "{}", "\n\na\n\n"},
      // A line that sets a sent option is the save's whole, whatever else it holds.
      {"a line holding two assignments replaced whole",
       "OptionInfoList[\"WIDTH\"] = 1280 ; OptionInfoList[\"HEIGHT\"] = 720\n-- keep\n",
       R"({"width":1920})",
       "OptionInfoList[\"WIDTH\"] = 1920\n-- keep\nOptionInfoList[\"OLD_WIDTH\"] = 1920\n"},
      {"a remark after the value goes with it", "CmdOnOffList[\"/fog\"] = 1 -- fog on\r\n",
       R"({"fog":0})", "CmdOnOffList[\"/fog\"] = 0\r\n"},
      {"lines that are not UTF-8 kept byte for byte", "\xff\xc3\x28\nCmdOnOffList[\"/fog\"]=1\n",
       R"({"fog":0})", "\xff\xc3\x28\nCmdOnOffList[\"/fog\"] = 0\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(save_into(c.file, c.parameters), c.expected) << c.what;
}

TEST_F(Save, CreatesTheFolderAndFile) {
  // The first save creates the savedata folder and the file. An empty object then leaves it
  // unchanged, and since no HUD value was sent, the HUD file is never created.
  EXPECT_EQ(save(R"({"sound":0})"), "CmdOnOffList[\"/sound\"] = 0\n");
  EXPECT_EQ(save("{}"), "CmdOnOffList[\"/sound\"] = 0\n");
  EXPECT_FALSE(exists(hud_file));
}

TEST_F(Save, DeviceLinesNameOnlyOfferedDevices) {
  const std::string zero_lines = "OptionInfoList[\"DX9DEVICEID\"] = \"" + zero_guid +
                                 "\"\nOptionInfoList[\"DX9DEVICENAME\"] = \"\"\n";
  // An id that is not offered falls back to the default id with an empty name line. Existing
  // device lines are rewritten where they stand, including the old name with its escaped quote.
  EXPECT_EQ(save_into("", R"({"device":"{1234-unknown}"})"), zero_lines);
  // The offered device is the default one, which is written without a name.
  EXPECT_EQ(save_into("", R"({"device":")" + zero_guid + R"("})"), zero_lines);
  EXPECT_EQ(save_into("OptionInfoList[\"DX9DEVICENAME\"] = \"Old \\\" card\"\n"
                      "OptionInfoList[\"DX9DEVICEID\"] = \"{9}\"\n",
                      R"({"device":"{9}"})"),
            "OptionInfoList[\"DX9DEVICENAME\"] = \"\"\nOptionInfoList[\"DX9DEVICEID\"] = \"" +
                zero_guid + "\"\n");
  // A device that is not a string is ignored, leaving the file as it was.
  EXPECT_EQ(save_into("x\n", R"({"device":5})"), "x\n");
}

TEST(LuaString, DropsQuotesBackslashesAndControlCharacters) {
  // Double quotes, backslashes, characters up to U+001F, DEL and U+0080 to U+009F are dropped,
  // while U+00A0 and other characters stay. The backslash vanishes from between its two spaces, so
  // the result holds two adjacent spaces.
  EXPECT_EQ(game_options::lua_string("Radeon \"Pro\" \\ 5500M"), "Radeon Pro  5500M");
  EXPECT_EQ(game_options::lua_string("a\tb\nc\x1f"
                                     "d\x7f"
                                     "e\u0080f\u009fg\u00a0h"),
            "abcdefg\u00a0h");
  EXPECT_EQ(game_options::lua_string("GeForce\u2122 \u00e9"), "GeForce\u2122 \u00e9");
  EXPECT_EQ(game_options::lua_string(""), "");
}

TEST_F(Save, AFolderThatCannotBeCreatedIsReported) {
  // A plain file where the savedata folder belongs makes folder creation fail. The message is
  // fixed, the system error is kept as its cause, and the file is left untouched.
  write("savedata", "a file where the folder belongs");
  const auto saved = game_options::save(nlohmann::json::object_t{{"width", 1280}});
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().message(), "Gagal membuat folder savedata");
  ASSERT_NE(saved.error().cause(), nullptr);
  EXPECT_EQ(read("savedata"), "a file where the folder belongs");
}

TEST_F(Save, AnUnreadableFileStopsTheSaveBeforeAnythingIsWritten) {
  // The options file is read before anything is written, so a directory in its place stops the
  // save before the sent hud_alpha reaches the HUD file.
  std::filesystem::create_directories(path() / options_file);
  const auto saved = game_options::save(nlohmann::json::object_t{{"hud_alpha", 50}});
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().joined(), "Gagal membaca savedata/OptionInfo.lua: Is a directory");
  EXPECT_FALSE(exists(hud_file));
}

TEST_F(Save, AHudFileThatCannotBeWrittenKeepsTheOptionsFile) {
  write(options_file, "CmdOnOffList[\"/fog\"] = 1\n");
  // A directory with an entry inside stands where the HUD file belongs, so the HUD write fails.
  // The options file still holds fog 1, so nothing was written to it after that failure.
  std::filesystem::create_directories(path() / hud_file / "blocker");
  const auto saved = game_options::save(nlohmann::json::object_t{{"hud_show", 0}, {"fog", 0}});
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().message(), "Gagal menulis kavrenor_guard.hud");
  EXPECT_EQ(read(options_file), "CmdOnOffList[\"/fog\"] = 1\n");
}

// Lowers this process's file size limit for the scope, so that writing more fails
// with the system's error even for root.
class FileSizeLimit {
 public:
  // Saves the current limit and ignores SIGXFSZ, so that a write past the limit fails with the
  // file-too-large error instead of ending the process. Only the soft limit is lowered.
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &previous_);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = previous_;
    lowered.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &lowered);
  }
  // Restores the limit first, then the previous SIGXFSZ handler.
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit previous_{};
  void (*old_handler_)(int) = nullptr;
};

TEST_F(Save, AFailedWriteKeepsTheOldFileAndSaysTheHudWasSaved) {
  // More than 8192 bytes, so rewriting it passes the 4096-byte limit while the small HUD file
  // stays under it. The HUD write succeeds, the options write fails, and the error reports both in
  // that order.
  const std::string old_file = std::string(8192, '-') + "\nCmdOnOffList[\"/fog\"] = 1\n";
  write(options_file, old_file);
  write(hud_file, "hud_x=-40\n");
  {
    FileSizeLimit limit(4096);
    const auto saved = game_options::save(nlohmann::json::object_t{{"hud_alpha", 50}, {"fog", 0}});
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().joined(),
              "Pengaturan HUD sudah disimpan, tetapi pengaturan game tidak: "
              "Gagal menulis savedata/OptionInfo.lua: File too large");
  }
  // The old file survives whole, so the new content went to a separate file. The HUD file holds
  // the new value with a CRLF ending.
  EXPECT_EQ(read(options_file), old_file);
  EXPECT_NE(read(hud_file).find("hud_alpha=50\r\n"), std::string::npos);
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path() / "savedata"), {}), 1);
}

TEST_F(Save, KeepsThePermissionBitsOfTheFile) {
  write(options_file, "a\n");
  // A mode set before the save must still be on the file afterwards, even though its content was
  // rewritten.
  std::filesystem::permissions(path() / options_file, std::filesystem::perms(0640));
  save(R"({"fog":0})");
  EXPECT_EQ(std::filesystem::status(path() / options_file).permissions(),
            std::filesystem::perms(0640));
}

}  // namespace
