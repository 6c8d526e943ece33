// The real `ormlyn` under an Xvfb display of the tests' own, on a real page served
// from loopback, with a real patch server, real helper programs and real dialogs.
// Every launcher run has a time budget: a hang fails the test instead of CI.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>

#include "config/sealed_container.hpp"
#include "launcher_page.hpp"
#include "launcher_run.hpp"
#include "support/update_fixture.hpp"
#include "test_support/run_program.hpp"
#include "x_display.hpp"

namespace ormlyn::e2e {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::run_program;
using test_support::write_file;

const std::string window_title = "Kavrenor test launcher";

class LauncherTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { display_ = new XDisplay(); }
  static void TearDownTestSuite() {
    delete display_;
    display_ = nullptr;
  }

  void SetUp() override {
    fs::create_directories(client_);
    fs::copy_file(ORMLYN_ARGV_RECORDER, client_ / "game");
    // Inherited through the launcher by the game it starts.
    ::setenv("KAVRENOR_TEST_RECORD", record_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("KAVRENOR_TEST_RECORD");
    ::unsetenv("KAVRENOR_TEST_RELEASE");
  }

  // The arguments the game was started with, argv[0] first.
  std::vector<std::string> game_arguments() const {
    std::vector<std::string> arguments;
    const auto recorded = read_file(record_);
    for (std::size_t at = 0; at < recorded.size();) {
      const auto end = recorded.find('\0', at);
      const auto field = recorded.substr(at, end - at);
      if (field.starts_with("arg=")) arguments.push_back(field.substr(4));
      at = end + 1;
    }
    return arguments;
  }

  // Seals ormlyn.cfg into the client directory; `extra_play` lands in the play section.
  // The page is the test's unless `index_url` names another.
  void configure(const std::string& extra_play = "", std::string index_url = "") {
    if (index_url.empty()) index_url = page_.url();
    const auto server = host_.server_info();
    write_file(
        dir_ / "config.yaml",
        fmt::format("window:\n  title: {}\n  width: 800\n  height: 600\n"
                    "  resizable: true\n  frameless: false\n"
                    "play:\n  path: ./game\n  arguments: [--fast, 'two words']\n{}"
                    "setup:\n  path: ./setup\n  arguments: []\n"
                    "web:\n  index_url: '{}'\n  patch_servers:\n"
                    "    - {{name: local, plist_url: '{}', patch_url: '{}'}}\n"
                    "client:\n  default_grf_name: data.grf\n"
                    "patching:\n  in_place: true\n  check_integrity: false\n"
                    "  create_grf: true\n",
                    window_title, extra_play, index_url, server.plist_url, server.patch_url));
    auto sealed = run_program({tool, "config", "seal", (dir_ / "config.yaml").string(),
                               (client_ / "ormlyn.cfg").string()});
    ASSERT_EQ(sealed.exit_status, 0) << sealed.err;
  }

  std::unique_ptr<LauncherRun> start() {
    auto run = std::make_unique<LauncherRun>(std::vector<std::string>{"-w", client_.string()});
    EXPECT_TRUE(page_.wait_for("loaded(\"function\")")) << run->err();
    return run;
  }

  static inline XDisplay* display_ = nullptr;
  test_support::TempDir dir_;
  fs::path client_ = dir_ / "client";
  fs::path record_ = dir_ / "game.record";
  patcher::testing::PatchHost host_;
  LauncherPage page_;
};

TEST_F(LauncherTest, StartUpdatePatchesTheClientArchive) {
  configure();
  host_.add_patch("one.thor", {.files = {{"data\\one.txt", "patched"}}});
  host_.publish("1 one.thor\n");
  auto run = start();
  page_.send("start_update");
  ASSERT_TRUE(page_.wait_for("patchingStatusReady()")) << run->err();
  EXPECT_EQ(grf_patch_fixture::grf_contents(client_ / "data.grf"),
            (grf_patch_fixture::Contents{{"data\\one.txt", "patched"}}));
  EXPECT_EQ(read_file(client_ / "ormlyn.dat"), R"({"last_patch_index":1})");

  page_.send("reset_cache");
  EXPECT_TRUE(eventually([&] { return !fs::exists(client_ / "ormlyn.dat"); }));
  page_.send("exit");
  EXPECT_EQ(run->wait(), 0) << run->err();
}

TEST_F(LauncherTest, StartUpdateDuringAnUpdateIsAnsweredOnce) {
  configure();
  host_.add_slow("slow.thor");
  host_.publish("1 slow.thor\n");
  auto run = start();
  page_.send("start_update");
  ASSERT_TRUE(page_.wait_for("patchingStatusDownloading(0, 1, 0)")) << run->err();
  page_.send("start_update");
  ASSERT_TRUE(page_.wait_for("notificationInProgress()"));
  page_.send("cancel_update");
  ASSERT_TRUE(page_.wait_for("patchingStatusError(\"Patching was canceled\")"));
  page_.send("exit");
  EXPECT_EQ(run->wait(), 0) << run->err();
  const auto calls = page_.calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "notificationInProgress()"), 1);
}

// SIGTERM from the system and SIGINT (Ctrl-C) both end the launcher as "exit" does:
// the update is canceled before the process exits, and what it downloaded stays in
// the download folder for the next update to go on from.
TEST_F(LauncherTest, TerminationCancelsTheUpdateAndEnds) {
  configure();
  host_.add_slow("slow.thor");
  host_.publish("1 slow.thor\n");
  const auto count = [&](const std::string& call) {
    const auto calls = page_.calls();
    return std::count(calls.begin(), calls.end(), call);
  };
  const auto downloads_started = [&] { return count("patchingStatusDownloading(0, 1, 0)"); };
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    const auto started = downloads_started();
    const auto loaded = count("loaded(\"function\")");
    const int transfers = host_.slow_started();
    auto run = start();
    // This run's page, not the last run's web process on its way out, takes the message.
    ASSERT_TRUE(eventually([&] { return count("loaded(\"function\")") > loaded; }));
    page_.send("start_update");
    ASSERT_TRUE(eventually([&] { return downloads_started() > started; }))
        << run->err() << ::testing::PrintToString(page_.calls());
    ASSERT_TRUE(eventually([&] { return host_.slow_started() > transfers; }));
    run->signal(signal);
    EXPECT_EQ(run->wait(), 0) << run->err();
    EXPECT_TRUE(fs::exists(client_ / "ormlyn.downloads" / "slow.thor"))
        << "what was downloaded is kept";
    EXPECT_FALSE(fs::exists(client_ / "ormlyn.dat"));
  }
}

TEST_F(LauncherTest, LoginHandsTheCredentialsToTheGameAndEnds) {
  configure();
  auto run = start();
  const std::string password = "pass word \"quoted\" 'single'";
  page_.send(
      nlohmann::json{{"function", "login"}, {"parameters", {"player one", password}}}.dump());
  EXPECT_EQ(run->wait(), 0) << run->err();
  ASSERT_TRUE(eventually([&] { return fs::exists(record_); }));
  EXPECT_EQ(game_arguments(), (std::vector<std::string>{"./game", "-t:" + password, "player one",
                                                        "server", "--fast", "two words"}));
  EXPECT_EQ(run->err().find("pass word"), std::string::npos) << "the password was logged";
}

TEST_F(LauncherTest, ClosingTheWindowWhileTheGameRunsHidesItUntilTheGameEnds) {
  configure("  exit_on_success: false\n");
  ::setenv("KAVRENOR_TEST_RELEASE", (dir_ / "release").c_str(), 1);
  auto run = start();
  page_.send("play");
  ASSERT_TRUE(eventually([&] { return fs::exists(record_); }));
  ASSERT_EQ(windows_titled(window_title), 1);

  run_program({probe, "close", window_title});
  EXPECT_TRUE(eventually([&] { return windows_titled(window_title) == 0; }));
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(run->running()) << "the launcher ended while its game ran";

  write_file(dir_ / "release", "");  // the game ends
  EXPECT_EQ(run->wait(), 0) << run->err();
}

TEST_F(LauncherTest, TheWindowShowsThePage) {
  configure();
  auto run = start();
  ASSERT_EQ(windows_titled(window_title), 1);
  const auto id = run_program({probe, "id", window_title}).out;
  const fs::path shot = fs::path(SCREENSHOT_DIR) / "launcher_window.png";
  fs::create_directories(shot.parent_path());
  // Blank is one colour; the page has its green body, red bar and white text. The
  // first paint may follow the page's load by a moment on a busy machine.
  int colours = 0;
  EXPECT_TRUE(eventually([&] {
    auto taken = run_program({"import", "-window", id.substr(0, id.find('\n')), shot.string()});
    if (taken.exit_status != 0) return false;
    colours = std::stoi(run_program({"identify", "-format", "%k", shot.string()}).out);
    return colours >= 3;
  })) << shot
      << " has " << colours << " colours";
  page_.send("exit");
  EXPECT_EQ(run->wait(), 0) << run->err();
}

// Links with a new target and window.open go to the desktop's open command (a
// recording stand-in for xdg-open here), web addresses only; no second window opens.
TEST_F(LauncherTest, NewWindowsOpenInTheBrowserInstead) {
  configure();
  const auto bin = dir_ / "bin";
  const auto opened = dir_ / "opened";
  write_file(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + opened.string() + "'\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  const std::string path = std::getenv("PATH");
  ::setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
  auto run = start();
  ::setenv("PATH", path.c_str(), 1);

  std::this_thread::sleep_for(500ms);            // laid out
  for (const char* y : {"200", "280", "360"}) {  // the link, the popup, the file popup
    run_program({probe, "click", window_title, "400", y});
    std::this_thread::sleep_for(300ms);
  }
  EXPECT_TRUE(eventually(
      [&] { return fs::exists(opened) && read_file(opened).find("popup") != std::string::npos; }));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(read_file(opened), "https://example.org/blank?token=1\nhttps://example.org/popup\n");
  EXPECT_EQ(windows_titled(window_title), 1);
  page_.send("exit");
  EXPECT_EQ(run->wait(), 0) << run->err();
  EXPECT_EQ(run->err().find("token=1"), std::string::npos) << "a query was logged";
}

// A page of another origin in the window (one the service's page links to, or a
// frame inside it) is not obeyed: its "open_url" and "play" are dropped, while the
// configured page's own messages still work. Navigation itself is not refused.
TEST_F(LauncherTest, OnlyThePagesOriginIsObeyed) {
  configure();
  const auto bin = dir_ / "bin";
  const auto opened = dir_ / "opened";
  write_file(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + opened.string() + "'\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  std::atomic<bool> foreign_sent = false;
  patcher::testing::TestServer foreign;  // another port: another origin
  foreign->Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(
        "<!doctype html><script>"
        "window.external.invoke('{\"function\":\"open_url\",\"parameters\":"
        "[\"https://example.org/foreign\"]}');"
        "window.external.invoke('play');"
        "fetch('/sent');</script>",
        "text/html");
  });
  foreign->Get("/sent", [&](const httplib::Request&, httplib::Response&) { foreign_sent = true; });
  // A frame tries every way to the launcher's message handler.
  std::atomic<bool> frame_sent = false;
  foreign->Get("/frame", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(
        "<!doctype html><script>"
        "try { window.webkit.messageHandlers.ipc.postMessage('play'); } catch (e) {}"
        "try { window.ipc.postMessage('play'); } catch (e) {}"
        "try { window.external.invoke('play'); } catch (e) {}"
        "try { parent.dispatchEvent(new CustomEvent('ormlyn-ipc-message', { detail: 'play' })); }"
        " catch (e) {}"
        "fetch('/frame-sent');</script>",
        "text/html");
  });
  foreign->Get("/frame-sent",
               [&](const httplib::Request&, httplib::Response&) { frame_sent = true; });
  const std::string path = std::getenv("PATH");
  ::setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
  auto run = start();
  ::setenv("PATH", path.c_str(), 1);

  page_.send(R"({"function":"open_url","parameters":["https://example.org/own"]})");
  ASSERT_TRUE(eventually([&] { return fs::exists(opened); })) << run->err();
  page_.send("frame:" + foreign.url("/frame"));
  ASSERT_TRUE(eventually([&] { return frame_sent.load(); })) << run->err();
  std::this_thread::sleep_for(300ms);  // time for a wrongly obeyed message to act
  EXPECT_FALSE(fs::exists(record_)) << "the frame started the game";
  page_.send("navigate:" + foreign.url("/"));
  ASSERT_TRUE(eventually([&] { return foreign_sent.load(); })) << run->err();
  EXPECT_TRUE(eventually([&] {
    return run->err().find("Ignoring a message from a document at 'http://127.0.0.1'") !=
           std::string::npos;
  })) << run->err();
  std::this_thread::sleep_for(300ms);  // time for a wrongly obeyed message to act
  EXPECT_EQ(read_file(opened), "https://example.org/own\n");
  EXPECT_FALSE(fs::exists(record_)) << "the game was started";
  run->signal(SIGTERM);
  EXPECT_EQ(run->wait(), 0) << run->err();
}

// Keys the launcher does not know (from a newer launcher's configuration, or a slip
// sealed by another tool) are skipped, and one warning names each for the operator.
TEST_F(LauncherTest, UnknownConfigurationKeysAreSkippedAndNamed) {
  configure();
  auto text = read_file(dir_ / "config.yaml");
  const std::string resizable = "  resizable: true\n";
  text.insert(text.find(resizable) + resizable.size(), "  icon: k.png\n");
  text += "  inplace: false\n";
  const auto container = seal_configuration(text).value();
  write_file(client_ / "ormlyn.cfg", std::string(container.begin(), container.end()));
  auto run = start();
  page_.send("exit");
  EXPECT_EQ(run->wait(), 0) << run->err();
  EXPECT_NE(run->err().find("Ignoring unknown configuration keys: window.icon: unknown field, "
                            "expected one of `title`, `width`, `height`, `resizable`, "
                            "`frameless` at line 6 column 3; patching.inplace: unknown field, "
                            "did you mean 'in_place'? at line 24 column 3\n"),
            std::string::npos)
      << run->err();
}

// A configuration that cannot be used: exactly one "Error" box with the reason,
// then exit status 1 once it is closed.
TEST_F(LauncherTest, AnUnusableConfigurationShowsOneErrorBox) {
  struct Case {
    std::string name;
    std::function<void()> prepare;
    std::string reason;
  };
  // Named by its full path, so that the player sees which folder it was looked for in.
  const auto file = (fs::canonical(client_) / "ormlyn.cfg").string();
  const std::string corrupted =
      file + ": Configuration file is corrupted or was encrypted with another key";
  const std::vector<Case> cases{
      {"missing", [] {}, "Cannot read " + file + ": No such file or directory"},
      {"corrupt",
       [&] {
         configure();
         auto bytes = read_file(client_ / "ormlyn.cfg");
         bytes[20] ^= 1;
         write_file(client_ / "ormlyn.cfg", bytes);
       },
       corrupted},
      {"wrongly keyed",
       [&] {
         configure();  // for config.yaml, sealed again below under another key
         auto sealed = run_program(
             {"python3", "-c",
              "import sys\n"
              "from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305\n"
              "nonce = bytes(12)\n"
              "body = ChaCha20Poly1305(bytes(range(32))).encrypt(nonce, "
              "open(sys.argv[1], 'rb').read(), None)\n"
              "open(sys.argv[2], 'wb').write(b'DRCF\\x01' + nonce + body)\n",
              (dir_ / "config.yaml").string(), (client_ / "ormlyn.cfg").string()});
         ASSERT_EQ(sealed.exit_status, 0) << sealed.err;
       },
       corrupted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(client_ / "ormlyn.cfg");
    c.prepare();
    LauncherRun run({"-w", client_.string()});
    ASSERT_TRUE(eventually([&] { return windows_titled("Error") == 1; })) << run.err();
    run_program({probe, "close", "Error"});
    EXPECT_EQ(run.wait(), 1) << run.err();
    // The box's text, as the launcher records what it showed.
    const std::string text =
        "Error: Failed to retrieve the patcher's configuration: " + c.reason + ".";
    EXPECT_NE(run.err().find("Message box \"Error\": " + text + "\n"), std::string::npos)
        << run.err();
    EXPECT_NE(run.err().find("\nError: Failed to retrieve the patcher's configuration\n"),
              std::string::npos)
        << run.err();
    EXPECT_EQ(windows_titled("Error"), 0);
    EXPECT_EQ(windows_titled(window_title), 0);
  }
}

// The box names the engine this build renders with; "yes" hands its download page to
// the system's open command (a recorder here), "no" opens nothing. Both end the launcher.
TEST_F(LauncherTest, AMissingWebEngineOffersItsDownloadAndEnds) {
  configure();
  const auto bin = dir_ / "bin";
  const auto opened = dir_ / "opened.txt";
  write_file(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >>\"" + opened.string() + "\"\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  const std::string path = std::getenv("PATH");
  const std::string title = "WebKitGTK required";
  const std::string text =
      "This patcher needs WebKitGTK 4.1 (the package libwebkit2gtk-4.1-0 on Debian and Ubuntu), "
      "which is not installed on this computer.\n\nOpen the WebKitGTK download page now? Install "
      "it, then start the patcher again.\n\n(Patcher ini butuh WebKitGTK 4.1 (paket "
      "libwebkit2gtk-4.1-0). Buka halaman unduhannya sekarang?)";
  struct Case {
    const char* answer;  // the probe's command: "close" declines, "enter" accepts
    std::string opened;
  };
  for (const Case& c : {Case{"close", ""}, Case{"enter", "https://webkitgtk.org/\n"}}) {
    SCOPED_TRACE(c.answer);
    fs::remove(opened);
    ::setenv("WEBKIT_EXEC_PATH", (dir_ / "no-engine").c_str(), 1);
    ::setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
    LauncherRun run({"-w", client_.string()});
    ::unsetenv("WEBKIT_EXEC_PATH");
    ::setenv("PATH", path.c_str(), 1);
    ASSERT_TRUE(eventually([&] { return windows_titled(title) == 1; })) << run.err();
    run_program({probe, c.answer, title});
    EXPECT_EQ(run.wait(), 0) << run.err();
    EXPECT_NE(run.err().find("Message box \"" + title + "\": " + text + "\n"), std::string::npos)
        << run.err();
    EXPECT_EQ(fs::exists(opened) ? read_file(opened) : "", c.opened);
    EXPECT_EQ(windows_titled(title), 0);
    EXPECT_EQ(windows_titled(window_title), 0);
  }
}

// Without a display: a window would have failed differently.
TEST_F(LauncherTest, AMissingWorkingDirectoryFailsBeforeAnyWindow) {
  const std::string display = std::getenv("DISPLAY");
  ::unsetenv("DISPLAY");
  auto failed = run_program({launcher, "-w", (dir_ / "missing").string()});
  ::setenv("DISPLAY", display.c_str(), 1);
  EXPECT_EQ(failed.exit_status, 1);
  EXPECT_EQ(failed.err,
            "Error: Specified working directory is invalid or inaccessible\n\nCaused by:\n"
            "    No such file or directory\n");
}

TEST_F(LauncherTest, HelpAndVersion) {
  auto version = run_program({launcher, "--version"});
  EXPECT_EQ(version.exit_status, 0);
  EXPECT_EQ(version.out, "0.3.0\n");
  auto help = run_program({launcher, "--help"});
  EXPECT_EQ(help.exit_status, 0);
  for (const char* text :
       {"A customizable patcher for Thornvale", "Usage: ormlyn", "--working-directory",
        "Sets a custom working directory", "--after-update",
        "Started by the previous build after a self-update (waits for it to exit)"}) {
    EXPECT_NE(help.out.find(text), std::string::npos) << text << "\n" << help.out;
  }
  // Started through a link, as the installed `kavrenor` is: the help names the command
  // the user typed.
  fs::create_symlink(launcher, dir_ / "kavrenor");
  auto linked = run_program({(dir_ / "kavrenor").string(), "--help"});
  EXPECT_EQ(linked.exit_status, 0);
  EXPECT_NE(linked.out.find("Usage: kavrenor"), std::string::npos) << linked.out;
  auto wrong = run_program({launcher, "--no-such-option"});
  EXPECT_EQ(wrong.exit_status, 1);
  EXPECT_FALSE(wrong.err.empty());
}

// The WCAG contrast ratio between the darkest and the lightest pixel of an image's
// region: text readable against its background gives 4.5 or more; a blank region 1.
double contrast_ratio(const fs::path& image, const std::string& region) {
  const auto pixels =
      run_program({"convert", image.string(), "-crop", region, "+repage", "-depth", "8", "txt:-"});
  double darkest = 1.0;
  double lightest = 0.0;
  for (std::size_t at = pixels.out.find('#'); at != std::string::npos;
       at = pixels.out.find('#', at + 1)) {
    const auto hex = pixels.out.substr(at + 1, 6);
    if (hex.size() < 6 || hex.find_first_not_of("0123456789ABCDEFabcdef") != std::string::npos) {
      continue;
    }
    double luminance = 0;
    const double weights[] = {0.2126, 0.7152, 0.0722};
    for (int channel = 0; channel < 3; ++channel) {
      const double value = std::stoi(hex.substr(channel * 2, 2), nullptr, 16) / 255.0;
      luminance += weights[channel] *
                   (value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4));
    }
    darkest = std::min(darkest, luminance);
    lightest = std::max(lightest, luminance);
  }
  return darkest > lightest ? 0.0 : (lightest + 0.05) / (darkest + 0.05);
}

// The page server is down: the window shows the launcher's offline page in its own
// colours, readable (the shot is kept in the screenshots folder); once the server is
// up, Retry, pressed from the keyboard (it has the focus), loads the service's page.
TEST_F(LauncherTest, AnUnreachablePageShowsTheOfflinePageUntilRetryLoadsIt) {
  const auto address = patcher::testing::unreachable_url("/");
  configure("", address);
  LauncherRun run({"-w", client_.string()});
  ASSERT_TRUE(eventually([&] {
    return run.err().find("showing the offline page") != std::string::npos;
  })) << run.err();
  ASSERT_EQ(windows_titled(window_title), 1);
  const auto id = run_program({probe, "id", window_title}).out;
  const fs::path shot = fs::path(SCREENSHOT_DIR) / "offline_page.png";
  fs::create_directories(shot.parent_path());
  // The title and the words about the failure, against the window's background.
  double contrast = 0;
  EXPECT_TRUE(eventually([&] {
    auto taken = run_program({"import", "-window", id.substr(0, id.find('\n')), shot.string()});
    if (taken.exit_status != 0) return false;
    contrast = contrast_ratio(shot, "700x120+20+20");
    return contrast >= 4.5;
  })) << shot
      << ": contrast " << contrast;
  EXPECT_EQ(run_program({"convert", shot.string(), "-format", "%[hex:p{2,2}]", "info:"}).out,
            "07060D");

  // Once the launcher's first try has failed too, the next is 10 s away: the page's
  // load that follows is Retry's.
  ASSERT_TRUE(eventually([&] {
    return run.err().find("still showing the offline page") != std::string::npos;
  })) << run.err();
  LauncherPage up(std::stoi(address.substr(address.rfind(':') + 1)));
  run_program({probe, "enter", window_title});
  ASSERT_TRUE(up.wait_for("loaded(\"function\")")) << run.err();
  // Asked for by the offline page's Retry, not by a try of the launcher's own.
  EXPECT_EQ(up.referrers().front(), address);
  // The page reports itself while it loads, before its load ends.
  EXPECT_TRUE(eventually([&] {
    return run.err().find("leaving the offline page") != std::string::npos;
  })) << run.err();
  up.send("exit");
  EXPECT_EQ(run.wait(), 0) << run.err();
}

// A server error answer is refused before it shows: the offline page says what failed.
// The launcher tries again by itself and leaves it once the page is served again.
TEST_F(LauncherTest, AServerErrorShowsTheOfflinePageUntilATryLoadsThePage) {
  page_.answer_page_with(503);
  configure();
  LauncherRun run({"-w", client_.string()});
  ASSERT_TRUE(eventually([&] {
    return run.err().find("(HTTP status 503); showing the offline page") != std::string::npos;
  })) << run.err();
  page_.answer_page_with(200);
  ASSERT_TRUE(page_.wait_for("loaded(\"function\")")) << run.err();
  EXPECT_NE(run.err().find("Trying the launcher page again"), std::string::npos) << run.err();
  page_.send("exit");
  EXPECT_EQ(run.wait(), 0) << run.err();
}

// The game is installed: the offline page's Play starts it as the service's page would.
TEST_F(LauncherTest, PlayStartsTheGameFromTheOfflinePage) {
  configure("", patcher::testing::unreachable_url("/"));
  LauncherRun run({"-w", client_.string()});
  ASSERT_TRUE(eventually([&] {
    return run.err().find("showing the offline page") != std::string::npos;
  })) << run.err();
  // Play is the first button of the row at the window's bottom left (600 px high).
  EXPECT_TRUE(eventually([&] {
    run_program({probe, "click", window_title, "92", "546"});
    return eventually([&] { return fs::exists(record_); }, 1s);
  })) << run.err();
  EXPECT_EQ(run.wait(), 0) << run.err();
  EXPECT_EQ(game_arguments(), (std::vector<std::string>{"./game", "--fast", "two words"}));
}

}  // namespace
}  // namespace ormlyn::e2e
