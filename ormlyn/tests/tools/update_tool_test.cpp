// `ormlyn-tool update` as a real child process against a patch server on loopback.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <sstream>
#include <thread>

#include "support/update_fixture.hpp"
#include "test_support/eventually.hpp"
#include "test_support/run_program.hpp"

namespace ormlyn::patcher {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::run_program;
using test_support::write_file;
using testing::PatchHost;

const std::string tool = ORMLYN_TOOL_PATH;

// Timing decides whether download progress shows up: drop it after the first report.
std::string without_progress(const std::string& out) {
  std::istringstream lines(out);
  std::string kept;
  bool first = true;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("patchingStatusDownloading(")) {
      if (!first) continue;
      first = false;
    }
    kept += line + "\n";
  }
  return kept;
}

using test_support::eventually;

// Runs the program with its standard output on a pseudo-terminal of the test's own (as
// an operator's shell gives it) and standard error in a file. The terminal turns each
// "\n" into "\r\n". A run longer than 30 s fails the test and is killed.
test_support::ProgramResult run_on_terminal(const std::vector<std::string>& arguments) {
  test_support::ProgramResult result;
  const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (terminal < 0 || ::grantpt(terminal) != 0 || ::unlockpt(terminal) != 0) {
    ADD_FAILURE() << "no pseudo-terminal";
    return result;
  }
  test_support::TempDir capture;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, ::ptsname(terminal), O_WRONLY | O_NOCTTY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, (capture / "err").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addclose(&actions, terminal);
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t child = 0;
  const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    ::close(terminal);
    ADD_FAILURE() << "cannot start " << arguments.front();
    return result;
  }
  // Read until the child's side is closed (EIO), within the budget.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd ready{.fd = terminal, .events = POLLIN, .revents = 0};
    if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) == 0) {
      ADD_FAILURE() << "the tool did not finish within 30 s";
      ::kill(child, SIGKILL);
      break;
    }
    char buffer[4096];
    const auto got = ::read(terminal, buffer, sizeof buffer);
    if (got <= 0) break;
    result.out.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(terminal);
  result.exit_status = test_support::wait_program(child);
  result.err = read_file(capture / "err");
  return result;
}

class UpdateToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = std::getenv("TMPDIR")) old_tmpdir_ = old;
    fs::create_directories(tmp_);
    fs::create_directories(client_);
    ::setenv("TMPDIR", tmp_.c_str(), 1);  // inherited by the tool
  }
  void TearDown() override {
    EXPECT_TRUE(fs::is_empty(tmp_)) << "a temporary file was left behind";
    if (old_tmpdir_) {
      ::setenv("TMPDIR", old_tmpdir_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

  // Seals the client's configuration as `name`.cfg, pointing at the test's server.
  void configure(const std::string& name, const std::string& plist_url) {
    const auto server = host_.server_info();
    write_file(dir_ / "config.yaml",
               fmt::format("window:\n  title: Test\n  width: 800\n  height: 600\n"
                           "  resizable: false\n  frameless: false\n"
                           "play:\n  path: ./game\n  arguments: []\n"
                           "setup:\n  path: ./setup\n  arguments: []\n"
                           "web:\n  index_url: http://127.0.0.1/\n  patch_servers:\n"
                           "    - {{name: local, plist_url: '{}', patch_url: '{}'}}\n"
                           "client:\n  default_grf_name: data.grf\n"
                           "patching:\n  in_place: true\n  check_integrity: true\n"
                           "  create_grf: true\n",
                           plist_url, server.patch_url));
    auto sealed = run_program({tool, "config", "seal", (dir_ / "config.yaml").string(),
                               (client_ / (name + ".cfg")).string()});
    ASSERT_EQ(sealed.exit_status, 0) << sealed.err;
  }
  void configure(const std::string& name) { configure(name, host_.server_info().plist_url); }

  std::string cache(const std::string& name) const {
    const auto path = client_ / (name + ".dat");
    return fs::exists(path) ? read_file(path) : "";
  }

  // Starts `ormlyn-tool update` on the client with its output going to `out`; the
  // process id, or -1.
  pid_t start_update(const fs::path& out) const {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> arguments{tool, "update", client_.string()};
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, tool.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? child : -1;
  }
  // The child's wait status once it has exited. One still running after 20 s fails the
  // test and is killed.
  static int wait_for_exit(pid_t child) {
    int status = 0;
    const bool ended = eventually([&] { return ::waitpid(child, &status, WNOHANG) == child; });
    if (!ended) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
    }
    EXPECT_TRUE(ended) << "the tool did not exit";
    return status;
  }

  test_support::TempDir dir_;
  fs::path tmp_ = dir_ / "tmp";
  fs::path client_ = dir_ / "client";
  std::optional<std::string> old_tmpdir_;
  PatchHost host_;
};

TEST_F(UpdateToolTest, PrintsThePageCallsAndExitsWithTheOutcome) {
  configure("kavrenor");
  host_.add_patch("one.thor", {.files = {{"data\\one.txt", "1"}}});
  host_.add_patch("two.thor", {.files = {{"two.txt", "2"}}, .use_grf_merging = false});
  host_.publish("5 one.thor\n6 two.thor\n");

  auto updated = run_program({tool, "update", "--name", "kavrenor", client_.string()});
  EXPECT_EQ(updated.exit_status, 0) << updated.err;
  EXPECT_EQ(without_progress(updated.out),
            "patchingStatusDownloading(0, 2, 0)\npatchingStatusInstalling(0, 2)\n"
            "patchingStatusInstalling(1, 2)\npatchingStatusInstalling(2, 2)\n"
            "patchingStatusReady()\n");
  EXPECT_EQ(cache("kavrenor"), R"({"last_patch_index":6})");
  EXPECT_TRUE(fs::exists(client_ / "data.grf"));  // created for the first merge
  EXPECT_TRUE(fs::exists(client_ / "kavrenor.lock"));

  grf_patch_fixture::write_patch(dir_ / "manual.thor",
                                 {.files = {{"manual.txt", "m"}}, .use_grf_merging = false});
  auto manual = run_program({tool, "update", "--name", "kavrenor", "--manual",
                             (dir_ / "manual.thor").string(), client_.string()});
  EXPECT_EQ(manual.exit_status, 0) << manual.err;
  EXPECT_EQ(manual.out, "patchingStatusPatchApplied(\"manual.thor\")\n");
  EXPECT_EQ(read_file(client_ / "manual.txt"), "m");

  configure("kavrenor", testing::unreachable_url("/plist.txt"));
  auto failed = run_program({tool, "update", "--name", "kavrenor", client_.string()});
  EXPECT_EQ(failed.exit_status, 1);
  EXPECT_TRUE(
      failed.out.starts_with("patchingStatusError(\"None of the patch servers are "
                             "available at the moment: 'local': Failed to retrieve "
                             "the patch list: Failed to GET URL: "))
      << failed.out;
}

// On a terminal the operator sees one line redrawn in place ("\r", the line, erase to
// its end) and a plain summary; --page-calls brings the page calls back there.
TEST_F(UpdateToolTest, ShowsProgressOnATerminal) {
  configure("ormlyn");
  host_.add_patch("one.thor", {.files = {{"data\\one.txt", "1"}}});
  host_.add_patch("two.thor", {.files = {{"two.txt", "2"}}, .use_grf_merging = false});
  host_.publish("1 one.thor\n2 two.thor\n");
  auto updated = run_on_terminal({tool, "update", client_.string()});
  EXPECT_EQ(updated.exit_status, 0) << updated.err;
  const std::string& out = updated.out;
  EXPECT_TRUE(
      out.starts_with("\rDownloading 0 of 2 patches \u00b7 0.0 MB \u00b7 0.0 MB/s "
                      "\u00b7 estimating time left\x1b[K"))
      << out;
  EXPECT_NE(out.find("\rInstalling 0 of 2 patches\x1b[K\rInstalling 1 of 2 patches\x1b[K"
                     "\rInstalling 2 of 2 patches\x1b[K\r\nUp to date: 2 patches downloaded "
                     "and installed in "),
            std::string::npos)
      << out;
  EXPECT_TRUE(out.ends_with(" s.\r\n")) << out;
  EXPECT_EQ(out.find("patchingStatus"), std::string::npos) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << "one progress line, one summary";

  struct Case {
    std::string name;
    std::vector<std::string> arguments;
    int exit_status;
    std::string out;
    bool out_is_prefix = false;  // what follows names a port of the moment
  };
  grf_patch_fixture::write_patch(dir_ / "manual.thor",
                                 {.files = {{"manual.txt", "m"}}, .use_grf_merging = false});
  const std::vector<Case> cases{
      {"nothing to fetch",
       {tool, "update", client_.string()},
       0,
       "\rDownloading 0 of 0 patches\x1b[K\rInstalling 0 of 0 patches\x1b[K\r\n"
       "Up to date: no patch to install.\r\n"},
      {"page calls asked for",
       {tool, "update", "--page-calls", client_.string()},
       0,
       "patchingStatusDownloading(0, 0, 0)\r\npatchingStatusInstalling(0, 0)\r\n"
       "patchingStatusReady()\r\n"},
      {"manual patch",
       {tool, "update", "--manual", (dir_ / "manual.thor").string(), client_.string()},
       0,
       "Installed manual.thor.\r\n"},
      {"no server",
       {tool, "update", "--name", "unreachable", client_.string()},
       1,
       "Update failed: None of the patch servers are available at the moment: 'local': "
       "Failed to retrieve the patch list: Failed to GET URL: ",
       true},
  };
  configure("unreachable", testing::unreachable_url("/plist.txt"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = run_on_terminal(c.arguments);
    EXPECT_EQ(run.exit_status, c.exit_status) << run.err;
    if (c.out_is_prefix) {
      EXPECT_TRUE(run.out.starts_with(c.out) && run.out.ends_with("\r\n")) << run.out;
    } else {
      EXPECT_EQ(run.out, c.out);
    }
  }
}

// Ctrl-C and a SIGTERM from the system cancel the update as Cancel does: the
// temporary directory goes (TearDown checks) and nothing is recorded.
TEST_F(UpdateToolTest, InterruptCancelsTheDownload) {
  configure("ormlyn");
  host_.add_slow("slow.thor");
  host_.publish("1 slow.thor\n");
  for (int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    const auto out = dir_ / "out";
    const int started = host_.slow_started();
    const pid_t child = start_update(out);
    ASSERT_GT(child, 0);
    EXPECT_TRUE(eventually([&] { return host_.slow_started() > started; }));
    ::kill(child, signal);
    const int status = wait_for_exit(child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(without_progress(read_file(out)),
              "patchingStatusDownloading(0, 1, 0)\npatchingStatusError(\"Patching was "
              "canceled\")\n");
    EXPECT_EQ(cache("ormlyn"), "");
    EXPECT_TRUE(fs::is_empty(tmp_));
  }
}

// A FIFO or a folder in the place of the cache or the lock file is an error the
// update reports at once, before any patch is fetched: it neither waits for the FIFO
// forever nor takes the folder for a missing cache and applies the whole list again.
TEST_F(UpdateToolTest, SpecialFilesInPlaceOfTheCacheOrLockAreErrors) {
  configure("ormlyn");
  host_.add_patch("one.thor", {.files = {{"data\\one.txt", "1"}}});
  host_.publish("1 one.thor\n");
  const struct {
    const char* file;
    bool fifo;
    const char* error;
  } cases[] = {
      {"ormlyn.dat", true,
       "Failed to read the patcher cache: Cannot read ormlyn.dat: not a regular file"},
      {"ormlyn.dat", false,
       "Failed to read the patcher cache: Cannot read ormlyn.dat: Is a directory"},
      {"ormlyn.lock", true,
       "Failed to take the update lock: Cannot open ormlyn.lock: not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto special = client_ / c.file;
    fs::remove(special);  // the lock file of the cases before
    if (c.fifo) {
      ASSERT_EQ(::mkfifo(special.c_str(), 0600), 0);
    } else {
      fs::create_directory(special);
    }
    const auto out = dir_ / "out";
    const pid_t child = start_update(out);
    ASSERT_GT(child, 0);
    const int status = wait_for_exit(child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(read_file(out), fmt::format("patchingStatusError(\"{}\")\n", c.error));
    EXPECT_FALSE(fs::exists(client_ / "data.grf")) << "a patch was installed";
    fs::remove(special);
  }
}

// A Cancel (Ctrl-C here) ends the update within a few seconds however long the disk
// takes to delete what it downloaded; the next update removes what is left.
TEST_F(UpdateToolTest, CancelEndsSoonWhateverIsLeftToDelete) {
  configure("ormlyn");
  host_.add_slow("slow.thor");
  host_.publish("1 slow.thor\n");
  ::setenv("LD_PRELOAD", ORMLYN_SLOW_REMOVAL, 1);
  ::setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);  // for sanitizer builds
  const pid_t child = start_update(dir_ / "out");
  ::unsetenv("LD_PRELOAD");
  ::unsetenv("ASAN_OPTIONS");
  ASSERT_GT(child, 0);
  ASSERT_TRUE(eventually([&] { return host_.slow_started() > 0; }));
  fs::path update;
  for (const auto& entry : fs::directory_iterator(tmp_)) update = entry.path();
  ASSERT_FALSE(update.empty());
  // 30 s of removals on this disk.
  for (int i = 0; i < 300; ++i) write_file(update / fmt::format("slow-to-delete-{}", i), "x");

  ::kill(child, SIGINT);
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (::waitpid(child, &status, WNOHANG) != child) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      FAIL() << "the canceled update waited for its files to be deleted";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(without_progress(read_file(dir_ / "out")),
            "patchingStatusDownloading(0, 1, 0)\npatchingStatusError(\"Patching was canceled\")\n");

  host_.publish("");
  auto next = run_program({tool, "update", client_.string()});
  EXPECT_EQ(next.exit_status, 0) << next.err;
  EXPECT_TRUE(fs::is_empty(tmp_)) << "the next update left the canceled one's files";
}

// An update killed outright leaves its directory; the next update removes it, and
// leaves alone a directory whose update still runs and one that is not an update's.
TEST_F(UpdateToolTest, RemovesDirectoriesOfKilledUpdates) {
  configure("ormlyn");
  host_.add_slow("slow.thor");
  host_.publish("1 slow.thor\n");
  const pid_t child = start_update(dir_ / "out");
  ASSERT_GT(child, 0);
  EXPECT_TRUE(eventually([&] { return host_.slow_started() > 0; }));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ASSERT_FALSE(fs::is_empty(tmp_));

  fs::create_directories(tmp_ / "ormlyn-update-running");
  write_file(tmp_ / "ormlyn-update-running" / ".owner.lock", "");
  int held = ::open((tmp_ / "ormlyn-update-running" / ".owner.lock").c_str(), O_RDONLY);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  fs::create_directories(tmp_ / "ormlyn-update-unknown");

  host_.publish("");
  auto updated = run_program({tool, "update", client_.string()});
  EXPECT_EQ(updated.exit_status, 0) << updated.err;
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(tmp_)) left.insert(entry.path().filename());
  EXPECT_EQ(left, (std::set<std::string>{"ormlyn-update-running", "ormlyn-update-unknown"}));
  ::close(held);
  fs::remove_all(tmp_ / "ormlyn-update-running");
  fs::remove_all(tmp_ / "ormlyn-update-unknown");
}

TEST_F(UpdateToolTest, ExitsOnceTheOutcomeIsPrinted) {
  configure("ormlyn");
  host_.publish("");  // nothing to fetch
  const auto out = dir_ / "out";
  const pid_t child = start_update(out);
  ASSERT_GT(child, 0);
  const int status = wait_for_exit(child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file(out),
            "patchingStatusDownloading(0, 0, 0)\npatchingStatusInstalling(0, 0)\n"
            "patchingStatusReady()\n");
}

TEST_F(UpdateToolTest, APatchReplacingTheRunningExecutableRestartsIt) {
  configure("ormlyn");
  const auto launcher = client_ / "ormlyn";
  fs::copy_file(tool, launcher);
  host_.add_patch("one.thor", {.files = {{"first.txt", "1"}}, .use_grf_merging = false});
  // The new build records its blocked signals and the arguments it was started with.
  host_.add_patch("two.thor", {.files = {{"ormlyn", read_file(ORMLYN_RELAUNCH_PROBE)}},
                               .use_grf_merging = false});
  host_.add_patch("three.thor", {.files = {{"third.txt", "3"}}, .use_grf_merging = false});
  host_.publish("1 one.thor\n2 two.thor\n3 three.thor\n");

  auto updated = run_program(
      {launcher.string(), "update", "--after-update", client_.string(), "--after-update"});
  EXPECT_EQ(updated.exit_status, 0) << updated.err;
  EXPECT_EQ(without_progress(updated.out),
            "patchingStatusDownloading(0, 3, 0)\npatchingStatusInstalling(0, 3)\n"
            "patchingStatusInstalling(1, 3)\npatchingStatusInstalling(2, 3)\n");
  ASSERT_TRUE(eventually([&] { return fs::exists(client_ / "relaunched.txt"); }));
  EXPECT_EQ(read_file(client_ / "relaunched.txt"),
            fmt::format("update\n{}\n--after-update\n", client_.string()));
  // The tool blocks SIGINT in its threads; the new process starts with nothing blocked.
  EXPECT_EQ(read_file(client_ / "signals.txt"), "SigBlk:\t0000000000000000\n");
  EXPECT_EQ(cache("ormlyn"), R"({"last_patch_index":2})");
  EXPECT_EQ(read_file(client_ / "first.txt"), "1");
  EXPECT_FALSE(fs::exists(client_ / "third.txt"));
  EXPECT_TRUE(fs::exists(client_ / "ormlyn.old"));
}

// A launcher installed outside the client and reached through a link there, as a
// package's is. In a folder the player can write (an installation for one user) the
// patch replaces it and the new build starts; in one the player cannot write (an
// installation for all users, run here as an unprivileged user when the tests run as
// root) the patch carrying it fails whole, naming the folder, and the patch before it
// stays installed and recorded.
TEST_F(UpdateToolTest, ALauncherReachedThroughALinkIsReplacedWhereItsFolderIsWritable) {
  configure("ormlyn");
  const auto folder = dir_ / "installed";
  const auto launcher = folder / "ormlyn";
  fs::create_directories(folder);
  fs::copy_file(tool, launcher);
  fs::create_symlink(launcher, client_ / "ormlyn");
  const auto probe = read_file(ORMLYN_RELAUNCH_PROBE);
  host_.add_patch("one.thor", {.files = {{"first.txt", "1"}}, .use_grf_merging = false});
  host_.add_patch("two.thor",
                  {.files = {{"second.txt", "2"}, {"ormlyn", probe}}, .use_grf_merging = false});
  host_.publish("1 one.thor\n2 two.thor\n");
  const std::string progress =
      "patchingStatusDownloading(0, 2, 0)\npatchingStatusInstalling(0, 2)\n"
      "patchingStatusInstalling(1, 2)\n";

  // The player's own folder.
  auto replaced = run_program({launcher.string(), "update", client_.string()});
  EXPECT_EQ(replaced.exit_status, 0) << replaced.err;
  EXPECT_EQ(without_progress(replaced.out), progress + "patchingStatusInstalling(2, 2)\n");
  ASSERT_TRUE(eventually([&] { return fs::exists(client_ / "relaunched.txt"); }));
  EXPECT_EQ(read_file(launcher), probe);
  EXPECT_TRUE(fs::exists(folder / "ormlyn.old"));
  EXPECT_EQ(cache("ormlyn"), R"({"last_patch_index":2})");

  // A folder the player cannot write.
  fs::remove(launcher);
  fs::remove(folder / "ormlyn.old");
  fs::remove(client_ / "ormlyn.dat");
  fs::remove(client_ / "first.txt");
  fs::remove(client_ / "second.txt");
  fs::copy_file(tool, launcher);
  std::vector<std::string> as_player;
  if (::geteuid() == 0) {
    // The folder stays root's; everything the update itself writes is the player's.
    for (const auto& open : {dir_.path(), client_, tmp_}) {
      fs::permissions(open, fs::perms::all);
    }
    fs::permissions(client_ / "ormlyn.lock", fs::perms::all);
    as_player = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  } else {
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
  }
  as_player.insert(as_player.end(), {launcher.string(), "update", client_.string()});
  auto refused = run_program(as_player);
  fs::permissions(folder, fs::perms::owner_all);
  EXPECT_EQ(refused.exit_status, 1) << refused.err;
  EXPECT_EQ(without_progress(refused.out),
            progress +
                "patchingStatusError(\"Failed to apply patches: Failed to apply patch "
                "'two.thor': The launcher cannot replace itself: its folder '" +
                folder.string() +
                "' is not writable (a launcher installed for all users is updated by its "
                "package).\")\n");
  EXPECT_EQ(cache("ormlyn"), R"({"last_patch_index":1})");
  EXPECT_EQ(read_file(client_ / "first.txt"), "1");
  EXPECT_FALSE(fs::exists(client_ / "second.txt"));
  EXPECT_EQ(read_file(launcher), read_file(tool));
  EXPECT_FALSE(fs::exists(folder / "ormlyn.old"));
}

TEST_F(UpdateToolTest, ANewExecutableThatCannotStartIsReported) {
  configure("ormlyn");
  const auto launcher = client_ / "ormlyn";
  fs::copy_file(tool, launcher);
  host_.add_patch("one.thor", {.files = {{"ormlyn", "no program the system can run"}},
                               .use_grf_merging = false});
  host_.publish("1 one.thor\n");

  auto updated = run_program({launcher.string(), "update", client_.string()});
  EXPECT_EQ(updated.exit_status, 1) << updated.err;
  EXPECT_EQ(without_progress(updated.out),
            "patchingStatusDownloading(0, 1, 0)\npatchingStatusInstalling(0, 1)\n"
            "patchingStatusInstalling(1, 1)\n"
            "patchingStatusError(\"The launcher was updated. Please close it and open it "
            "again.\")\n");
  EXPECT_EQ(cache("ormlyn"), R"({"last_patch_index":1})");
}

}  // namespace
}  // namespace ormlyn::patcher
