// The demo launcher page in the launcher's real web view, served from loopback: the
// launcher's calls (built by the launcher's own page-call code) change what a player
// sees, real clicks send the launcher's commands, and the settings the page saves are
// accepted by the launcher's options code.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <thread>

#include "demo_page/page_view.hpp"
#include "support/patcher_test_support.hpp"
#include "test_support/eventually.hpp"
#include "test_support/temp_dir.hpp"
#include "ui/page_call.hpp"

namespace ormlyn::demo_page {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace status = patcher::patching_status;
using test_support::eventually;
using test_support::run_program;

// The page's files from the source tree, and the demo server's event requests, which
// only its log sees.
class PageServer {
 public:
  PageServer() {
    server_->set_mount_point("/", DEMO_PAGE_DIR);
    server_->Get(R"(/events/.*)", [this](const httplib::Request& request, httplib::Response&) {
      std::lock_guard lock(mutex_);
      events_.push_back(request.target);
    });
  }
  std::string url(const std::string& path) const { return server_.url(path); }
  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
  patcher::testing::TestServer server_;  // last: stops before what its handlers use
};

class DemoPageTest : public ::testing::Test {
 protected:
  // Date.now() under the test's control, so that the time left is computed from
  // known elapsed times.
  static void freeze_clock(PageView& page) {
    page.run("window.testNow = 1000000; Date.now = function () { return window.testNow; };");
  }

  // How far the progress bar is filled, as drawn, once its animation has reached the
  // width the page set. A drawn width that merely holds still is not enough: on a busy
  // machine the transition may not have drawn its first frame yet.
  static double bar_fill(PageView& page) {
    double drawn = -1;
    eventually([&] {
      const auto widths = page.probe(
          "[document.getElementById('progress-fill').getBoundingClientRect().width /"
          " document.getElementById('progress').getBoundingClientRect().width,"
          " parseFloat(document.getElementById('progress-fill').style.width || '0') / 100]");
      if (!widths.is_array() || !widths[0].is_number() || !widths[1].is_number()) return false;
      drawn = widths[0].get<double>();
      if (std::abs(drawn - widths[1].get<double>()) < 0.001) return true;
      std::this_thread::sleep_for(50ms);
      return false;
    });
    return drawn;
  }

  PageServer server_;
};

TEST_F(DemoPageTest, ProgressShowsCountsSpeedAndTimeLeft) {
  PageView page(server_.url("/index.html"));
  freeze_clock(page);
  struct Step {
    int seconds_later;
    patcher::PatchingStatus status;
    std::string phase, count, speed, eta;
    double fill;
  };
  const Step steps[] = {
      {0, status::DownloadInProgress{0, 4, 0}, "Downloading patches", "0 of 4 patches", "",
       "Estimating time left…", 0},
      {10, status::DownloadInProgress{1, 4, 2'500'000}, "Downloading patches", "1 of 4 patches",
       "2.5 MB/s", "About 30 s left", 0.25},
      {20, status::DownloadInProgress{3, 4, 123'456'789}, "Downloading patches", "3 of 4 patches",
       "123 MB/s", "About 10 s left", 0.75},
      {5, status::DownloadInProgress{4, 4, 0}, "Downloading patches", "4 of 4 patches", "", "", 1},
      {0, status::InstallationInProgress{0, 4}, "Installing patches", "0 of 4 patches", "",
       "Estimating time left…", 0},
      {150, status::InstallationInProgress{1, 4}, "Installing patches", "1 of 4 patches", "",
       "About 7 min 30 s left", 0.25},
      {3000, status::InstallationInProgress{2, 4}, "Installing patches", "2 of 4 patches", "",
       "About 52 min 30 s left", 0.5},
      {10000, status::InstallationInProgress{3, 4}, "Installing patches", "3 of 4 patches", "",
       "About 1 h 13 min left", 0.75},
      {0, status::Ready{}, "Ready to play", "", "", "", 1},
      // A later update starts its own clock; one patch is one patch.
      {60, status::DownloadInProgress{0, 1, 0}, "Downloading patches", "0 of 1 patch", "",
       "Estimating time left…", 0},
      // An update with nothing to fetch.
      {0, status::DownloadInProgress{0, 0, 0}, "Downloading patches", "", "", "", 1},
      {0, status::InstallationInProgress{0, 0}, "Installing patches", "", "", "", 1},
      {0, status::Ready{}, "Ready to play", "", "", "", 1},
  };
  for (const auto& step : steps) {
    const auto call = ui::page_call(step.status);
    SCOPED_TRACE(call);
    page.run(fmt::format("window.testNow += {};", step.seconds_later * 1000));
    page.run(call);
    EXPECT_EQ(page.text("phase"), step.phase);
    EXPECT_EQ(page.text("count"), step.count);
    EXPECT_EQ(page.text("speed"), step.speed);
    EXPECT_EQ(page.text("eta"), step.eta);
    EXPECT_NEAR(bar_fill(page), step.fill, 0.01);
  }
  EXPECT_EQ(page.text("update"), "Start update");
  EXPECT_EQ(page.probe("document.getElementById('play').disabled"), false);
  EXPECT_TRUE(page.messages().empty());
}

// An update in progress offers Cancel and keeps Play away until it ends; once the
// player cancels, later progress does not hide that the cancel was heard.
TEST_F(DemoPageTest, AnUpdateInProgressOffersCancelInsteadOfPlay) {
  PageView page(server_.url("/index.html"));
  page.run(ui::page_call(status::DownloadInProgress{0, 2, 0}));
  EXPECT_EQ(page.text("update"), "Cancel update");
  EXPECT_EQ(page.probe("document.getElementById('play').disabled"), true);
  ASSERT_TRUE(page.click("#update"));
  ASSERT_TRUE(page.wait_for_message("cancel_update"));
  page.run(ui::page_call(status::DownloadInProgress{1, 2, 1'000'000}));
  EXPECT_EQ(page.text("phase"), "Cancelling");
  EXPECT_EQ(page.text("count"), "1 of 2 patches");
  page.run(ui::page_call(status::Error{"Patching was canceled"}));
  EXPECT_EQ(page.text("phase"), "Update cancelled");
  EXPECT_EQ(page.probe("document.getElementById('error').hidden"), true);
  EXPECT_EQ(page.text("update"), "Start update");
  EXPECT_EQ(page.probe("document.getElementById('play').disabled"), false);
  // The next update is not taken for a cancelled one.
  page.run(ui::page_call(status::DownloadInProgress{0, 2, 0}));
  EXPECT_EQ(page.text("phase"), "Downloading patches");
}

TEST_F(DemoPageTest, ErrorsAreShownAsWhatFailedAndWhy) {
  PageView page(server_.url("/index.html"));
  struct Case {
    std::string message;
    std::string title;
    std::vector<std::string> causes;
  };
  const Case cases[] = {
      {"None of the patch servers are available at the moment",
       "None of the patch servers are available at the moment",
       {}},
      {"Failed to download patches: Failed to download file 'http://127.0.0.1/a.thor': HTTP 404",
       "Failed to download patches",
       {"Failed to download file 'http://127.0.0.1/a.thor'", "HTTP 404"}},
      // Shown as text, never as markup; quotes, line breaks and controls survive the call.
      {"Failed to apply patches: <b>x</b> \"quoted\"\nnext\x1f line",
       "Failed to apply patches",
       {"<b>x</b> \"quoted\"\nnext\x1f line"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    page.run(ui::page_call(status::DownloadInProgress{0, 1, 0}));
    page.run(ui::page_call(status::Error{c.message}));
    EXPECT_EQ(page.probe("document.getElementById('error').hidden"), false);
    EXPECT_EQ(page.probe("getComputedStyle(document.getElementById('error')).display"), "flex");
    EXPECT_EQ(page.text("error-title"), c.title);
    EXPECT_EQ(page.probe("Array.from(document.querySelectorAll('#error-causes li'),"
                         " function (li) { return li.textContent; })"),
              nlohmann::json(c.causes));
    EXPECT_EQ(page.probe("document.querySelector('#error b')"), nullptr);
    EXPECT_EQ(page.text("phase"), "The update did not finish");
  }
  // The next update clears the old error.
  page.run(ui::page_call(status::DownloadInProgress{0, 1, 0}));
  EXPECT_EQ(page.probe("document.getElementById('error').hidden"), true);
}

TEST_F(DemoPageTest, ManualPatchesAndBusyUpdatesAreAnnounced) {
  PageView page(server_.url("/index.html"));
  page.run(ui::page_call(status::ManualPatchApplied{"extra \"one\".thor"}));
  EXPECT_EQ(page.text("phase"), "Patch applied");
  EXPECT_EQ(page.text("detail"), "extra \"one\".thor is installed.");

  page.run("notificationInProgress()");
  EXPECT_EQ(page.text("notice"), "An update is already running: wait for it or cancel it.");
  EXPECT_EQ(page.probe("document.getElementById('notice').classList.contains('visible')"), true);
  EXPECT_EQ(page.text("update"), "Cancel update");
}

// Real clicks on each control send the launcher's command for it, and nothing else.
TEST_F(DemoPageTest, EachButtonSendsItsCommand) {
  PageView page(server_.url("/index.html"));
  struct Case {
    std::string selector;
    std::string message;
  };
  const Case cases[] = {
      {"#play", "play"},
      {"#manual-patch", "manual_patch"},
      {"#minimize", "minimize"},
      {"#close", "exit"},
      {".brand", "drag_window"},  // the title area moves the frameless window
      {"#update", "start_update"},
      {"#update", "cancel_update"},
      {"#settings", R"({"function":"get_settings","parameters":null})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.selector);
    page.clear_messages();
    ASSERT_TRUE(page.click(c.selector));
    ASSERT_TRUE(page.wait_for_message(c.message));
    std::this_thread::sleep_for(100ms);  // a second message would follow at once
    EXPECT_EQ(page.messages(), std::vector<std::string>{c.message});
  }
}

// The client directory of the launcher's options code, for `ormlyn-tool options`.
class SettingsTest : public DemoPageTest {
 protected:
  void SetUp() override {
    fs::create_directories(client_ / "savedata");
    test_support::write_file(client_ / "savedata" / "OptionInfo.lua",
                             "OptionInfoList[\"WIDTH\"] = 1600\nOptionInfoList[\"HEIGHT\"] = 900\n"
                             "OptionInfoList[\"TEXTUREMODE\"] = 1\nCmdOnOffList[\"/fog\"] = 0\n"
                             "OptionInfoList[\"Bgm_Volume\"] = 90\n");
    test_support::write_file(client_ / "kavrenor_guard.hud", "hud=off\nhud_alpha=60\n");
  }

  // What the launcher passes to setupLoaded for this client.
  std::string loaded_state() const {
    auto shown = run_program({ORMLYN_TOOL_PATH, "options", "show", client_.string()});
    EXPECT_EQ(shown.exit_status, 0) << shown.err;
    return shown.out.substr(0, shown.out.find('\n'));
  }

  test_support::TempDir dir_;
  fs::path client_ = dir_.path() / "client";
};

TEST_F(SettingsTest, TheFormShowsTheLoadedSettingsAndSavesWhatThePlayerChose) {
  PageView page(server_.url("/index.html"));
  ASSERT_TRUE(page.click("#settings"));
  ASSERT_TRUE(page.wait_for_message(R"({"function":"get_settings","parameters":null})"));
  EXPECT_EQ(page.probe("document.getElementById('settings-dialog').open"), true);
  EXPECT_EQ(page.text("settings-state"), "Loading settings…");
  EXPECT_EQ(page.probe("document.getElementById('settings-save').disabled"), true);

  page.run("setupLoaded(" + loaded_state() + ")");
  EXPECT_EQ(page.text("settings-state"), "");
  EXPECT_EQ(
      page.probe("Array.from(document.getElementById('option-resolution').options,"
                 " function (o) { return o.textContent; })"),
      nlohmann::json({"1024 × 768", "1280 × 720", "1366 × 768", "1600 × 900", "1920 × 1080"}));
  const std::pair<std::string, nlohmann::json> shown[] = {
      {"option-resolution", "1600x900"},
      {"option-device", "{00000000-0000-0000-0000-000000000000}"},
      {"option-texture", "1"},
      {"option-sprite", "2"},
      {"option-bgm_volume", "90"},
      {"option-hud_alpha", "60"},
      {"option-fog", false},
      {"option-lightmap", true},
      {"option-hud_show", false},
  };
  for (const auto& [id, value] : shown) {
    const std::string property = value.is_boolean() ? "checked" : "value";
    EXPECT_EQ(page.probe("document.getElementById('" + id + "')." + property), value) << id;
  }
  EXPECT_EQ(page.text("option-bgm_volume-value"), "90");
  EXPECT_EQ(page.text("option-hud_alpha-value"), "60%");

  // The player's changes: a real click on a switch, a choice and a slider.
  ASSERT_TRUE(page.click("#tab-sound"));
  ASSERT_TRUE(page.becomes("!document.getElementById('group-sound').hidden"));
  ASSERT_TRUE(page.click("#option-bgm"));
  ASSERT_TRUE(page.becomes("!document.getElementById('option-bgm').checked"));
  ASSERT_TRUE(page.click("#tab-graphics"));
  ASSERT_TRUE(page.becomes("!document.getElementById('group-graphics').hidden"));
  page.run(
      "document.getElementById('option-resolution').value = '1920x1080';"
      "var v = document.getElementById('option-hud_alpha'); v.value = 35;"
      "v.dispatchEvent(new Event('input'));");
  EXPECT_EQ(page.text("option-hud_alpha-value"), "35%");
  page.clear_messages();
  ASSERT_TRUE(page.click("#settings-save"));
  ASSERT_TRUE(eventually([&] { return !page.messages().empty(); }));
  const auto sent = nlohmann::json::parse(page.messages().front());
  EXPECT_EQ(sent["function"], "save_settings");
  const nlohmann::json expected = {
      {"render", 0},      {"width", 1920},
      {"height", 1080},   {"fullscreen", 0},
      {"texture", 1},     {"sprite", 2},
      {"trilinear", 0},   {"mouse_lock", 0},
      {"lightmap", 1},    {"fog", 0},
      {"effect", 1},      {"mineffect", 0},
      {"aura", 1},        {"quake", 1},
      {"bgm", 0},         {"sound", 1},
      {"bgm_volume", 90}, {"effect_volume", 100},
      {"pm_sound", 1},    {"noctrl", 0},
      {"noshift", 0},     {"snap", 0},
      {"skillsnap", 1},   {"itemsnap", 0},
      {"monsterhp", 1},   {"miss", 1},
      {"skillfail", 1},   {"loginout", 1},
      {"emblem", 1},      {"notrade", 0},
      {"auto_pm", 1},     {"hud_show", 0},
      {"hud_alpha", 35},  {"device", "{00000000-0000-0000-0000-000000000000}"}};
  EXPECT_EQ(sent["parameters"], expected);
  EXPECT_EQ(page.probe("document.getElementById('settings-save').disabled"), true);

  // The launcher's options code takes exactly what the page sent.
  auto saved = run_program(
      {ORMLYN_TOOL_PATH, "options", "set", client_.string(), sent["parameters"].dump()});
  ASSERT_EQ(saved.exit_status, 0) << saved.err;
  const auto reloaded = nlohmann::json::parse(loaded_state());
  for (const auto& [name, value] : expected.items()) {
    if (name != "device") {
      EXPECT_EQ(reloaded["options"][name], value) << name;
    }
  }

  page.run("setupSaved(true, '')");
  EXPECT_EQ(page.probe("document.getElementById('settings-dialog').open"), false);
  EXPECT_EQ(page.text("notice"), "Settings saved.");
  EXPECT_EQ(page.probe("document.activeElement.id"), "settings");
}

// What the player sees when the launcher cannot read or write the settings.
TEST_F(SettingsTest, SettingsFailuresAreShownInTheDialog) {
  PageView page(server_.url("/index.html"));
  struct Case {
    std::string call;
    std::string state;
    std::string error;
    bool save_disabled;
  };
  const std::string unreadable = "Gagal membaca savedata/OptionInfo.lua: Permission denied";
  const std::string unwritable = "Gagal menulis kavrenor_guard.hud: Read-only file system";
  const Case cases[] = {
      {"setupFailed(" + ui::js_string(unreadable) + ")", "The settings could not be read.",
       unreadable, true},
      {"setupLoaded(null)", "The settings could not be read.", "", true},
      {"setupSaved(false, " + ui::js_string(unwritable) + ")", "", unwritable, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    page.clear_messages();
    ASSERT_TRUE(page.click("#settings"));
    ASSERT_TRUE(page.wait_for_message(R"({"function":"get_settings","parameters":null})"));
    page.run("setupLoaded(" + loaded_state() + ")");
    page.run(c.call);
    EXPECT_EQ(page.probe("document.getElementById('settings-dialog').open"), true);
    EXPECT_EQ(page.text("settings-state"), c.state);
    EXPECT_EQ(page.text("settings-error"), c.error);
    EXPECT_EQ(page.probe("document.getElementById('settings-save').disabled"), c.save_disabled);
    ASSERT_TRUE(page.click("#settings-cancel"));
    EXPECT_TRUE(page.becomes("!document.getElementById('settings-dialog').open"));
  }
}

// The groups are tabs that the arrow keys move between.
TEST_F(SettingsTest, ArrowKeysMoveBetweenTheGroups) {
  PageView page(server_.url("/index.html"));
  ASSERT_TRUE(page.click("#settings"));
  ASSERT_TRUE(page.wait_for_message(R"({"function":"get_settings","parameters":null})"));
  page.run("setupLoaded(" + loaded_state() + ")");
  const std::string visible =
      "Array.from(document.querySelectorAll('[role=tabpanel]')).filter(function (p) {"
      " return !p.hidden; }).map(function (p) { return p.id; })";
  const auto press = [](const std::string& key) {
    return "document.activeElement.dispatchEvent(new KeyboardEvent('keydown', {key: '" + key +
           "', bubbles: true}))";
  };
  page.run("document.getElementById('tab-graphics').focus()");
  EXPECT_EQ(page.probe(visible), nlohmann::json({"group-graphics"}));
  const std::pair<std::string, std::string> keys[] = {
      {"ArrowRight", "sound"},    {"ArrowRight", "interface"}, {"ArrowRight", "graphics"},
      {"ArrowLeft", "interface"}, {"Home", "graphics"},        {"End", "interface"}};
  for (const auto& [key, group] : keys) {
    SCOPED_TRACE(key);
    page.run(press(key));
    EXPECT_EQ(page.probe(visible), nlohmann::json({"group-" + group}));
    EXPECT_EQ(page.probe("document.activeElement.id"), "tab-" + group);
  }
}

// Headless demo: the page starts the update itself, reports readiness and errors to
// its server, and starts the game a few seconds after the update.
TEST_F(DemoPageTest, TheDemoModeUpdatesReportsAndPlays) {
  PageView page(server_.url("/index.html?demo=auto"));
  EXPECT_EQ(page.messages(), std::vector<std::string>{"start_update"});
  page.run(ui::page_call(status::Ready{}));
  ASSERT_TRUE(eventually([&] { return server_.events().size() == 1; }));
  EXPECT_EQ(server_.events(), std::vector<std::string>{"/events/ready"});
  EXPECT_EQ(page.messages(), std::vector<std::string>{"start_update"});  // not yet
  ASSERT_TRUE(page.wait_for_message("play"));
  EXPECT_EQ(page.messages(), (std::vector<std::string>{"start_update", "play"}));

  page.run(ui::page_call(status::Error{"Failed to apply patches: a & b/c?"}));
  ASSERT_TRUE(eventually([&] { return server_.events().size() == 2; }));
  EXPECT_EQ(server_.events().back(),
            "/events/error?text=Failed%20to%20apply%20patches%3A%20a%20%26%20b%2Fc%3F");
}

// Without the demo mode the page waits for the player and tells no server anything.
TEST_F(DemoPageTest, ThePlayersPageWaitsForThePlayer) {
  PageView page(server_.url("/index.html"));
  page.run(ui::page_call(status::Ready{}));
  page.run(ui::page_call(status::Error{"Patching was canceled"}));
  std::this_thread::sleep_for(3500ms);  // past the demo's delay before it plays
  EXPECT_TRUE(page.messages().empty());
  EXPECT_TRUE(server_.events().empty());
}

}  // namespace
}  // namespace ormlyn::demo_page
