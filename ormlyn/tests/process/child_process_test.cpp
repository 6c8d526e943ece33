/*
 * Tests starting programs as child processes through start_executable and spawn_program:
 * arguments, the directory, environment and signal mask the child inherits, the PATH search, the
 * error returned for a failed start, the LIVE_CHILDREN count with its exit callback, and the
 * fallback reaper. Each child is a copy of the argv recorder, which learns from
 * KAVRENOR_TEST_RECORD where to write its record and, when held, from KAVRENOR_TEST_RELEASE which
 * file to wait for. The fixture sets those variables just before each start, so every child
 * inherits the values meant for it. Tests then poll with eventually until a record file appears or
 * a count changes. TearDown releases every held child and waits for the count to return to zero,
 * so no child outlives its test.
 */
#include "process/child_process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "process/child_watchers.hpp"
#include "process/spawn_program.hpp"
#include "test_support/temp_dir.hpp"

namespace ormlyn::process {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

// Polls `done` until it holds or a time budget runs out, so a lost child fails the test
// instead of hanging it.
template <class Condition>
bool eventually(Condition done) {
  // The condition is checked before the deadline, so one that already holds returns at once
  // without sleeping; polling every 5 ms up to 20 s keeps a slow machine passing.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The one exit callback of this test program: it notes the count it sees on each call.
struct ExitRecorder {
  // Both the exit callback and the test thread touch counts_seen, so each access takes this lock.
  std::mutex mutex;
  std::vector<std::size_t> counts_seen;

  std::size_t calls() {
    std::lock_guard lock(mutex);
    return counts_seen.size();
  }
  // Callers first wait for calls() to grow, so counts_seen is not empty when back() is read.
  std::size_t last_count_seen() {
    std::lock_guard lock(mutex);
    return counts_seen.back();
  }
};

ExitRecorder& exit_recorder() {
  // The recorder is allocated once and never freed, so the callback handed to on_child_exit keeps
  // pointing at live memory however late a child ends.
  static auto* recorder = [] {
    auto* created = new ExitRecorder;
    on_child_exit([created] {
      std::lock_guard lock(created->mutex);
      // The count read here is the one after this child was taken off, which
      // TheCallbackRunsAfterTheCountIsLowered checks is 0 for a single child.
      created->counts_seen.push_back(LIVE_CHILDREN.load());
    });
    return created;
  }();
  return *recorder;
}

// What the argv recorder wrote.
struct Recording {
  std::vector<std::string> argv;
  std::string cwd;
  std::map<std::string, std::string> env;
  std::string blocked_signals;
};

// The record is read as NUL-ended fields told apart by prefix, and unknown prefixes are skipped;
// for example "arg=x\0cwd=/tmp\0env:A=1\0" gives argv {"x"}, cwd "/tmp" and env {A: "1"}.
Recording parse_recording(const std::string& content) {
  Recording recording;
  std::size_t start = 0;
  while (start < content.size()) {
    const auto end = content.find('\0', start);
    const auto field = content.substr(start, end - start);
    start = end + 1;
    if (field.starts_with("arg=")) {
      recording.argv.push_back(field.substr(4));
    } else if (field.starts_with("cwd=")) {
      recording.cwd = field.substr(4);
    } else if (field.starts_with("env:")) {
      // The name runs from offset 4 to the first '=', so a value may hold '=' but a name cannot;
      // "env:A=b=c" gives A = "b=c".
      const auto equals = field.find('=');
      recording.env[field.substr(4, equals - 4)] = field.substr(equals + 1);
    } else if (field.starts_with("sigblk=")) {
      recording.blocked_signals = field.substr(7);
    }
  }
  return recording;
}

// Restores an environment variable when the test ends.
class SavedVariable {
 public:
  // An empty optional means the variable was unset, which the destructor restores with unsetenv
  // rather than setting it to an empty string.
  explicit SavedVariable(const char* name) : name_(name) {
    if (const char* value = std::getenv(name)) value_ = value;
  }
  ~SavedVariable() {
    if (value_) {
      ::setenv(name_, value_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> value_;
};

// Each child is named: it records into "<name>.record" and, when held, runs until the
// test releases it. Every child has ended when a test is over.
class ChildProcessTest : public testing::Test {
 protected:
  void SetUp() override {
    // The exit recorder must be created before any test registers a callback, because
    // on_child_exit keeps only the first one it is given.
    exit_recorder();
    // A child still counted from an earlier test would break every count this test checks.
    ASSERT_EQ(LIVE_CHILDREN.load(), 0u);
  }

  void TearDown() override {
    // A held child runs until its release file exists, so without releasing them here the count
    // below would never reach zero.
    for (const auto& name : held_) release(name);
    EXPECT_TRUE(eventually([] { return LIVE_CHILDREN.load() == 0; }));
    fs::current_path(original_directory_);
  }

  // The variables are set in this process before the start, so the child inherits them.
  Result<void> start(const std::string& program, const std::vector<std::string>& arguments,
                     const std::string& name, bool held = false) {
    ::setenv("KAVRENOR_TEST_RECORD", (files_ / (name + ".record")).c_str(), 1);
    if (held) {
      ::setenv("KAVRENOR_TEST_RELEASE", (files_ / (name + ".release")).c_str(), 1);
      held_.push_back(name);
    } else {
      ::unsetenv("KAVRENOR_TEST_RELEASE");
    }
    return start_executable(program, arguments);
  }

  void release(const std::string& name) {
    test_support::write_file(files_ / (name + ".release"), "");
  }

  bool recorded(const std::string& name) { return fs::exists(files_ / (name + ".record")); }

  // A record that never appears yields an empty Recording, so the caller's comparison fails with a
  // message instead of reading a missing file.
  Recording recording(const std::string& name) {
    EXPECT_TRUE(eventually([&] { return recorded(name); })) << name << " did not run";
    if (!recorded(name)) return {};
    return parse_recording(test_support::read_file(files_ / (name + ".record")));
  }

  // A copy of the recorder at `path`, created with its folders.
  static void install_recorder(const fs::path& path) {
    fs::create_directories(path.parent_path());
    // ORMLYN_ARGV_RECORDER is the recorder's path; owner_all gives the copy read, write and
    // execute rights for the owner.
    fs::copy_file(ORMLYN_ARGV_RECORDER, path);
    fs::permissions(path, fs::perms::owner_all);
  }

  // files_ holds the record and release files, while scratch_ holds the folder trees that tests
  // run programs from or put in PATH.
  TempDir files_;
  TempDir scratch_;
  SavedVariable saved_record_{"KAVRENOR_TEST_RECORD"};
  SavedVariable saved_release_{"KAVRENOR_TEST_RELEASE"};
  SavedVariable saved_path_{"PATH"};
  // Taken when the fixture is built, before any test changes the working directory, so TearDown
  // can return to it.
  fs::path original_directory_ = fs::current_path();
  std::vector<std::string> held_;
};

TEST_F(ChildProcessTest, ArgumentsReachTheChildUnchanged) {
  const struct {
    const char* name;
    std::vector<std::string> arguments;
  } cases[] = {
      {"none", {}},
      {"spaces", {"two words", " leading", "trailing ", "  "}},
      {"quotes", {"\"double\"", "'single'", "it's", "\"unbalanced", "back\\\"slash"}},
      {"empty", {"", "between", ""}},
      {"shell", {"$HOME", "*", "a;b", "`id`", "$(id)", "a|b", "> out"}},
      {"control", {"line\nbreak", "tab\there"}},
      {"login", {"-t:pass word \"with\" spaces", "player one", "server", "-w"}},
  };
  for (const auto& test : cases) {
    ASSERT_TRUE(start(ORMLYN_ARGV_RECORDER, test.arguments, test.name)) << test.name;
    // The child's argv[0] is the program path exactly as given, followed by the arguments
    // unchanged.
    std::vector<std::string> expected{ORMLYN_ARGV_RECORDER};
    expected.insert(expected.end(), test.arguments.begin(), test.arguments.end());
    EXPECT_EQ(recording(test.name).argv, expected) << test.name;
  }
}

// KAVRENOR_TEST_RECORD_ENV names the variables the recorder reports; KAVRENOR_UNSET_HERE is
// absent, so only KAVRENOR_DATA should appear in the recorded map.
TEST_F(ChildProcessTest, TheChildInheritsDirectoryEnvironmentAndNoBlockedSignal) {
  SavedVariable saved_data("KAVRENOR_DATA");
  SavedVariable saved_names("KAVRENOR_TEST_RECORD_ENV");
  ::setenv("KAVRENOR_DATA", "/data with space", 1);
  ::setenv("KAVRENOR_TEST_RECORD_ENV", "KAVRENOR_DATA,KAVRENOR_UNSET_HERE", 1);
  ::unsetenv("KAVRENOR_UNSET_HERE");
  fs::current_path(scratch_.path());
  // A thread that blocks a signal must not pass that on to the game.
  sigset_t blocked, previous;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  // SIGUSR1 is blocked on this thread only, for the start alone.
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &previous), 0);
  auto started = start(ORMLYN_ARGV_RECORDER, {}, "inherits");
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  ASSERT_TRUE(started);

  auto seen = recording("inherits");
  // Both sides are canonical paths, because the temporary folder's path as made may differ from
  // the resolved directory the child reports.
  EXPECT_EQ(fs::path(seen.cwd), fs::canonical(scratch_.path()));
  EXPECT_EQ(seen.env, (std::map<std::string, std::string>{{"KAVRENOR_DATA", "/data with space"}}));
  // This is the recorder's text for a blocked set with no signal in it.
  EXPECT_EQ(seen.blocked_signals, "0000000000000000");
}

TEST_F(ChildProcessTest, ARelativePathResolvesAgainstTheWorkingDirectory) {
  install_recorder(scratch_ / "client/bin/game");
  fs::current_path(scratch_ / "client");
  const struct {
    const char* program;
    const char* name;
  } cases[] = {{"bin/game", "plain"}, {"./bin/game", "dotted"}, {"bin/../bin/game", "climbing"}};
  for (const auto& test : cases) {
    ASSERT_TRUE(start(test.program, {"x"}, test.name)) << test.program;
    // argv[0] keeps the relative form given, such as "bin/../bin/game", rather than a resolved
    // path.
    EXPECT_EQ(recording(test.name).argv, (std::vector<std::string>{test.program, "x"}));
  }
}

TEST_F(ChildProcessTest, ABareNameIsLookedUpInPathOnly) {
  install_recorder(scratch_ / "path/ormlyn-test-game");
  install_recorder(scratch_ / "client/ormlyn-test-local-game");
  install_recorder(scratch_ / "client/sub/ormlyn-test-sub-game");
  fs::current_path(scratch_ / "client");
  // An empty entry, "." and a relative one would all name the working directory.
  const auto path = ":.:sub:" + (scratch_ / "path").string() + ":";
  ::setenv("PATH", path.c_str(), 1);

  ASSERT_TRUE(start("ormlyn-test-game", {"from path"}, "found"));
  EXPECT_EQ(recording("found").argv, (std::vector<std::string>{"ormlyn-test-game", "from path"}));

  for (const char* program : {"ormlyn-test-local-game", "ormlyn-test-sub-game"}) {
    auto started = start(program, {}, "local");
    ASSERT_FALSE(started) << program;
    // The error text is compared with the system's message for ENOENT.
    EXPECT_EQ(started.error().joined(), std::generic_category().message(ENOENT));
  }
  // The child started from PATH above must end before the test checks that nothing ran under the
  // name "local".
  EXPECT_TRUE(eventually([] { return LIVE_CHILDREN.load() == 0; }));
  EXPECT_FALSE(recorded("local"));
}

TEST_F(ChildProcessTest, APathDirectoryWithoutAnExecutableCopyIsPassedOver) {
  // These files get no execute permission, so the first folder holds copies that cannot be run.
  test_support::write_file(scratch_ / "first/ormlyn-test-game", "not a program\n");
  test_support::write_file(scratch_ / "first/ormlyn-test-locked", "not a program\n");
  install_recorder(scratch_ / "second/ormlyn-test-game");
  const auto path = (scratch_ / "first").string() + ":" + (scratch_ / "second").string();
  ::setenv("PATH", path.c_str(), 1);

  // The copy in "first" is passed over and the one in "second" runs.
  ASSERT_TRUE(start("ormlyn-test-game", {}, "second"));
  EXPECT_EQ(recording("second").argv, (std::vector<std::string>{"ormlyn-test-game"}));

  // Found, but nowhere executable: the search reports that, not a missing program.
  auto locked = start("ormlyn-test-locked", {}, "locked");
  ASSERT_FALSE(locked);
  // The only copy found is not executable, so the start fails with EACCES, not ENOENT.
  EXPECT_EQ(locked.error().joined(), std::generic_category().message(EACCES));
}

TEST_F(ChildProcessTest, AFailedStartReturnsTheSystemErrorAndCountsNothing) {
  test_support::write_file(scratch_ / "no-exec-bit", "#!/bin/sh\nexit 0\n");
  test_support::write_file(scratch_ / "plain-text", "echo started by a shell\n");
  fs::permissions(scratch_ / "plain-text", fs::perms::owner_all);
  const struct {
    std::string program;
    int error;
  } cases[] = {
      {"/nonexistent-ormlyn/game", ENOENT},
      {"ormlyn-test-no-such-game", ENOENT},
      {"", ENOENT},
      {(scratch_ / "no-exec-bit").string(), EACCES},
      {scratch_.path().string(), EACCES},
      // No shell is asked to run what the system cannot execute.
      {(scratch_ / "plain-text").string(), ENOEXEC},
  };
  // A failed start must neither raise LIVE_CHILDREN nor trigger the exit callback.
  const auto calls_before = exit_recorder().calls();
  for (const auto& test : cases) {
    auto started = start(test.program, {"argument"}, "never");
    ASSERT_FALSE(started) << test.program;
    EXPECT_EQ(started.error().joined(), std::generic_category().message(test.error))
        << test.program;
    EXPECT_EQ(LIVE_CHILDREN.load(), 0u) << test.program;
  }
  EXPECT_EQ(exit_recorder().calls(), calls_before);
}

TEST_F(ChildProcessTest, EachChildIsCountedUntilItEnds) {
  ASSERT_TRUE(start(ORMLYN_ARGV_RECORDER, {}, "first", true));
  ASSERT_TRUE(start(ORMLYN_ARGV_RECORDER, {}, "second", true));
  EXPECT_EQ(LIVE_CHILDREN.load(), 2u);
  // Waiting for each record shows both children are running before the count is read again.
  recording("first");
  recording("second");
  // The 100 ms pause gives time for a running child to be miscounted as ended.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(LIVE_CHILDREN.load(), 2u) << "running children are still counted";

  // Releasing the later child first shows the count falls for each child as it ends, in any order.
  release("second");
  EXPECT_TRUE(eventually([] { return LIVE_CHILDREN.load() == 1; }));
  release("first");
  EXPECT_TRUE(eventually([] { return LIVE_CHILDREN.load() == 0; }));
}

TEST_F(ChildProcessTest, TheCallbackRunsAfterTheCountIsLowered) {
  const auto calls_before = exit_recorder().calls();
  ASSERT_TRUE(start(ORMLYN_ARGV_RECORDER, {}, "ends"));
  ASSERT_TRUE(eventually([&] { return exit_recorder().calls() == calls_before + 1; }));
  // With one child, a callback that sees 0 ran after the count was lowered.
  EXPECT_EQ(exit_recorder().last_count_seen(), 0u);
}

TEST_F(ChildProcessTest, OnChildExitKeepsTheFirstCallback) {
  std::atomic<bool> second_called{false};
  // This callback is registered after exit_recorder's, so on_child_exit ignores it.
  on_child_exit([&second_called] { second_called = true; });
  const auto calls_before = exit_recorder().calls();
  ASSERT_TRUE(start(ORMLYN_ARGV_RECORDER, {}, "ends"));
  ASSERT_TRUE(eventually([&] { return exit_recorder().calls() == calls_before + 1; }));
  EXPECT_FALSE(second_called.load());
}

// The children of the fallback reaper, in the order they were seen to end.
std::mutex reaped_mutex;
std::vector<int> reaped;

TEST_F(ChildProcessTest, TheFallbackReaperNoticesEachChildAsItEnds) {
  // The fallback reaper is prepared before any child is spawned and handed to it.
  ASSERT_TRUE(prepare_fallback_reaper());
  // spawn_held calls spawn_program directly rather than start_executable, and its result is the
  // process id later passed to waitpid.
  const auto spawn_held = [&](const std::string& name) {
    ::setenv("KAVRENOR_TEST_RECORD", (files_ / (name + ".record")).c_str(), 1);
    ::setenv("KAVRENOR_TEST_RELEASE", (files_ / (name + ".release")).c_str(), 1);
    held_.push_back(name);
    return spawn_program(ORMLYN_ARGV_RECORDER, {});
  };
  // Each child's end function notes a tag of its own.
  const ChildEnded first_ended = [] {
    std::lock_guard lock(reaped_mutex);
    reaped.push_back(1);
  };
  const ChildEnded second_ended = [] {
    std::lock_guard lock(reaped_mutex);
    reaped.push_back(2);
  };
  const auto reaped_now = [] {
    std::lock_guard lock(reaped_mutex);
    return reaped;
  };
  auto first = spawn_held("first");
  auto second = spawn_held("second");
  ASSERT_TRUE(first && second);
  reap_in_fallback(*first, first_ended);
  reap_in_fallback(*second, second_ended);
  recording("first");
  recording("second");
  // The 250 ms pause gives time for a running child to be reported as ended.
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  EXPECT_TRUE(reaped_now().empty()) << "running children are not reported";

  // The later child ends first and is reported while the earlier one still runs.
  release("second");
  EXPECT_TRUE(eventually([&] { return reaped_now().size() == 1; }));
  EXPECT_EQ(reaped_now(), std::vector<int>{2});
  release("first");
  EXPECT_TRUE(eventually([&] { return reaped_now().size() == 2; }));
  EXPECT_EQ(reaped_now(), (std::vector<int>{2, 1}));
  // Both were reaped, by their process id.
  EXPECT_EQ(::waitpid(*first, nullptr, WNOHANG), -1);
  EXPECT_EQ(::waitpid(*second, nullptr, WNOHANG), -1);
}

}  // namespace
}  // namespace ormlyn::process
