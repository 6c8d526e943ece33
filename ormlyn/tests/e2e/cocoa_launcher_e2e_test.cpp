// The launcher built with the Cocoa backend, run on GNUstep under an Xvfb display of
// the tests' own, its alerts answered by XTest clicks on their buttons. GNUstep has no
// WebKit: the launcher gets as far as its web-engine check.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "launcher_run.hpp"
#include "test_support/run_program.hpp"
#include "x_display.hpp"

namespace ormlyn::e2e {
namespace {

namespace fs = std::filesystem;
using test_support::run_program;
using test_support::write_file;

const std::string window_title = "Kavrenor test launcher";
// GNUstep titles an alert's window by its style and lays its buttons out from the
// bottom right: the first one added there, the second to its left.
const std::string error_alert = "Critical";
const std::string warning_alert = "Alert";
const std::vector<std::string> first_button = {"-44", "-21"};
const std::vector<std::string> second_button = {"-126", "-21"};

class CocoaLauncherTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { display_ = new XDisplay(); }
  static void TearDownTestSuite() {
    delete display_;
    display_ = nullptr;
  }
  void SetUp() override { fs::create_directories(client_); }

  void configure() {
    write_file(dir_ / "config.yaml",
               fmt::format("window:\n  title: {}\n  width: 800\n  height: 600\n"
                           "  resizable: true\n  frameless: false\n"
                           "play:\n  path: ./game\n  arguments: []\n"
                           "setup:\n  path: ./setup\n  arguments: []\n"
                           "web:\n  index_url: 'http://127.0.0.1:9/index.html'\n"
                           "  patch_servers:\n"
                           "    - {{name: local, plist_url: 'http://127.0.0.1:9/plist.txt',"
                           " patch_url: 'http://127.0.0.1:9/patches/'}}\n"
                           "client:\n  default_grf_name: data.grf\n"
                           "patching:\n  in_place: true\n  check_integrity: false\n"
                           "  create_grf: true\n",
                           window_title));
    auto sealed = run_program({tool, "config", "seal", (dir_ / "config.yaml").string(),
                               (client_ / "ormlyn.cfg").string()});
    ASSERT_EQ(sealed.exit_status, 0) << sealed.err;
  }

  // Clicks the button of the alert titled so until the launcher has ended: the first
  // click on an inactive GNUstep window may only activate it.
  static int answer(LauncherRun& run, const std::string& alert,
                    const std::vector<std::string>& button) {
    eventually([&] {
      if (!run.running()) return true;
      run_program({probe, "click", alert, button[0], button[1]});
      return !run.running();
    });
    return run.wait(5s);
  }

  static inline XDisplay* display_ = nullptr;
  test_support::TempDir dir_;
  fs::path client_ = dir_ / "client";
};

TEST_F(CocoaLauncherTest, AnUnreadableConfigurationShowsOneErrorAlertAndEndsWithStatusOne) {
  LauncherRun run({"-w", client_.string()});
  ASSERT_TRUE(eventually([&] { return windows_titled(error_alert) == 1; })) << run.err();
  EXPECT_EQ(answer(run, error_alert, first_button), 1) << run.err();
  const auto file = (fs::canonical(client_) / "ormlyn.cfg").string();
  EXPECT_NE(run.err().find("Message box \"Error\": Error: Failed to retrieve the patcher's "
                           "configuration: Cannot read " +
                           file + ": No such file or directory.\n"),
            std::string::npos)
      << run.err();
  EXPECT_NE(run.err().find("\nError: Failed to retrieve the patcher's configuration\n"),
            std::string::npos)
      << run.err();
  EXPECT_EQ(windows_titled(error_alert), 0);
  EXPECT_EQ(windows_titled(window_title), 0);
}

// "No" ends the launcher with nothing opened; "yes" hands the download page to the
// system's open command (a stand-in first in PATH) and ends it too.
TEST_F(CocoaLauncherTest, WithoutWebKitTheEngineDialogAppearsAndEndsTheLauncher) {
  configure();
  const auto bin = dir_ / "bin";
  const auto opened = dir_ / "opened";
  write_file(bin / "open", "#!/bin/sh\nprintf '%s' \"$1\" > " + opened.string() + "\n");
  fs::permissions(bin / "open", fs::perms::owner_all);
  const std::string path = std::getenv("PATH");
  for (const bool yes : {false, true}) {
    SCOPED_TRACE(yes ? "yes" : "no");
    ::setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
    LauncherRun run({"-w", client_.string()});
    ::setenv("PATH", path.c_str(), 1);
    ASSERT_TRUE(eventually([&] { return windows_titled(warning_alert) == 1; })) << run.err();
    EXPECT_EQ(answer(run, warning_alert, yes ? first_button : second_button), 0) << run.err();
    // The offer's words are the platform's (WebKitGTK's where GNUstep runs).
    EXPECT_NE(run.err().find(" required\": This patcher needs "), std::string::npos) << run.err();
    if (yes) {
      // The open command runs on after the launcher has gone.
      EXPECT_TRUE(eventually([&] { return fs::exists(opened); }));
      EXPECT_TRUE(
          eventually([&] { return test_support::read_file(opened).starts_with("https://"); }));
    } else {
      EXPECT_FALSE(fs::exists(opened));
    }
    EXPECT_EQ(windows_titled(warning_alert), 0);
    EXPECT_EQ(windows_titled(window_title), 0) << "the launcher window opened";
  }
}

}  // namespace
}  // namespace ormlyn::e2e
