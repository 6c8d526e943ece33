// The progress window's handler over a real bootstrap script (a child /bin/sh), a
// real status file, a recording page and a loop that records the wake-ups asked for.

#include "first_run/setup_watcher.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <cstdlib>

#include "test_support/eventually.hpp"
#include "test_support/temp_dir.hpp"

namespace ormlyn::first_run {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;

// This loop only records the delays passed to wake_up_within. Creating a window or web view fails,
// run returns at once, and desktop aborts the process, so any test that reaches it ends there.
class RecordingLoop final : public platform::EventLoop {
 public:
  platform::EventProxy proxy() override { return platform::EventProxy(nullptr); }
  platform::Desktop& desktop() override { std::abort(); }
  Result<std::unique_ptr<platform::Window>> create_window(
      const platform::WindowAttributes&) override {
    return fail("no windows here");
  }
  Result<std::unique_ptr<platform::WebView>> create_web_view(platform::Window&,
                                                             platform::WebViewAttributes) override {
    return fail("no web views here");
  }
  void run(const std::function<platform::ControlFlow(platform::LoopEvent)>&) override {}
  void wake_up_within(std::chrono::milliseconds delay) override { wake_ups.push_back(delay); }

  std::vector<std::chrono::milliseconds> wake_ups;
};

// Keeps every evaluated script in call order, so a test can compare exactly what the page was
// sent.
class RecordingPage final : public platform::WebView {
 public:
  void evaluate_script(std::string_view script) override { scripts.emplace_back(script); }
  void load_address(std::string_view) override {}
  void show_document(std::string_view, std::string_view) override {}
  std::vector<std::string> scripts;
};

// The status file sits in a "logs" sub-folder of the temporary directory, and start creates that
// folder before the script runs.
class SetupWatcherTest : public ::testing::Test {
 protected:
  // Starts a script with `body`; it may use $status and $dir.
  SetupScript start(const std::string& body) {
    fs::create_directories(status_file_.parent_path());
    // Every script begins by copying KAVRENOR_SETUP_STATUS into $status and the temporary
    // directory (single-quoted) into $dir, then runs the body.
    write_file(dir_ / "bootstrap.sh",
               "status=\"$KAVRENOR_SETUP_STATUS\"\ndir='" + dir_.path().string() + "'\n" + body);
    auto script = SetupScript::start(dir_ / "bootstrap.sh", status_file_);
    // A failed start throws with the whole error chain, so the test stops instead of watching a
    // script that never ran.
    if (!script) throw std::runtime_error(script.error().joined());
    return std::move(*script);
  }

  SetupWatcher watcher(SetupScript& script) {
    // page points at the recording page; a test may set it to null to watch without a page.
    return {.loop = loop_, .script = script, .status_file = status_file_, .page = &page_};
  }

  // Delivers `event` until the handler ends the loop (or 20 s have passed).
  bool runs_to_exit(SetupWatcher& watcher, platform::LoopEvent event = platform::WokenUp{}) {
    // Each try delivers one event to the handler; a WokenUp event stands for a poll.
    return test_support::eventually(
        [&] { return watch_setup(watcher, event) == platform::ControlFlow::Exit; });
  }

  test_support::TempDir dir_;
  fs::path status_file_ = dir_ / "logs" / "setup.status";
  RecordingLoop loop_;
  RecordingPage page_;
};

// The script waits for a release file, so it stays alive while the status file is rewritten. Each
// step writes new content and delivers one WokenUp. The page is told only when the trimmed text
// differs from the last text shown.
TEST_F(SetupWatcherTest, ShowsEachNewStatusOnce) {
  auto script = start("while [ ! -e \"$dir/release\" ]; do sleep 0.02; done\n");
  auto watching = watcher(script);
  const auto step = [&](const std::string& content) {
    write_file(status_file_, content);
    EXPECT_EQ(watch_setup(watching, platform::WokenUp{}), platform::ControlFlow::Wait);
  };
  step("download 1073741824 2147483648");
  step("download 1073741824 2147483648");
  // After trimming this matches the previous text, so nothing is sent.
  step(" \t download 1073741824 2147483648\n");  // the same text once trimmed
  step("");                                      // no news
  step("download \xff");                         // no news
  step("download 2147483648 2147483648");
  step("unpacking 5");
  // A UserEvent also polls and asks for the next wake-up, but the file still reads "unpacking 5",
  // so nothing new is shown.
  EXPECT_EQ(watch_setup(watching, platform::UserEvent{}), platform::ControlFlow::Wait);
  EXPECT_EQ(page_.scripts, (std::vector<std::string>{
                               "setStatus('download', 1073741824, 2147483648)",
                               "setStatus('download', 2147483648, 2147483648)",
                               "setStatus('prepare', 5, 0)",
                           }));
  // last_status holds the trimmed file text itself, not the "prepare" form the page received.
  EXPECT_EQ(watching.last_status, "unpacking 5");
  // Every event asks for the next poll.
  EXPECT_EQ(loop_.wake_ups, std::vector<std::chrono::milliseconds>(8, setup_poll_interval));
  EXPECT_EQ(setup_poll_interval, std::chrono::milliseconds(400));

  // Creating the release file ends the script's loop, so it exits with status 0.
  write_file(dir_ / "release", "");
  EXPECT_TRUE(runs_to_exit(watching));
  EXPECT_TRUE(watching.succeeded);
}

TEST_F(SetupWatcherTest, TheScriptsEndDecides) {
  struct Case {
    const char* body;
    bool succeeded;
  };
  // Only an exit status of 0 counts as success. A non-zero status or death by a signal still ends
  // the loop, but with succeeded left false.
  const Case cases[] = {
      {"exit 0\n", true},
      {"exit 1\n", false},
      {"exit 3\n", false},
      {"kill -KILL $$\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto script = start(c.body);
    auto watching = watcher(script);
    EXPECT_TRUE(runs_to_exit(watching));
    EXPECT_EQ(watching.succeeded, c.succeeded);
  }
}

TEST_F(SetupWatcherTest, ClosingStopsTheScriptAndWaitsForIt) {
  // The script writes its process id under a temporary name and then renames it, so the test never
  // reads a half-written number. After that it loops until it is stopped.
  auto script = start(
      "echo $$ > \"$dir/pid.new\" && mv \"$dir/pid.new\" \"$dir/pid\"\n"
      "while :; do sleep 0.05; done\n");
  // The close is sent only once the script is known to be running.
  ASSERT_TRUE(test_support::eventually([&] { return fs::exists(dir_ / "pid"); }));
  auto watching = watcher(script);
  // Close is answered in a single call, with no polling, and it counts as failure.
  EXPECT_EQ(watch_setup(watching, platform::CloseRequested{}), platform::ControlFlow::Exit);
  EXPECT_FALSE(watching.succeeded);
  // Waited for: gone, not even a zombie.
  EXPECT_EQ(::kill(script.pid(), 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST_F(SetupWatcherTest, WithoutAPageTheScriptIsStillWatched) {
  auto script = start("echo 'download 1 2' > \"$status\"\nsleep 0.2\n");
  auto watching = watcher(script);
  // Without a page the status is shown nowhere, but the script's end is still detected and judged.
  watching.page = nullptr;
  EXPECT_TRUE(runs_to_exit(watching));
  EXPECT_TRUE(watching.succeeded);
}

TEST_F(SetupWatcherTest, OnlyTheScriptSeesTheStatusFilesPath) {
  ::setenv("KAVRENOR_SETUP_STATUS", "inherited", 1);
  // The script records what $status and $0 held.
  auto script = start("printf '%s|%s' \"$status\" \"$0\" > \"$dir/seen\"\n");
  auto watching = watcher(script);
  EXPECT_TRUE(runs_to_exit(watching));
  // $status holds the status file's path rather than the inherited value, and $0 is the script's
  // path.
  EXPECT_EQ(read_file(dir_ / "seen"),
            status_file_.string() + "|" + (dir_ / "bootstrap.sh").string());
  // The test process's own variable is unchanged, so the path is set only in the child's
  // environment.
  EXPECT_STREQ(std::getenv("KAVRENOR_SETUP_STATUS"), "inherited");
  ::unsetenv("KAVRENOR_SETUP_STATUS");
}

}  // namespace
}  // namespace ormlyn::first_run
