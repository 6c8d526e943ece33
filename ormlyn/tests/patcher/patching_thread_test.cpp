/*
 * Runs the patching thread and the update job end to end against a local patch host, then checks
 * the reports, the archive, the client directory, the index cache and the temporary directory.
 * EventLog receives every report through the StatusSink interface. Its wait_for blocks the test
 * thread until a job has ended, so the test and the patching thread meet on one mutex and
 * condition variable. The fixture points TMPDIR and the working directory at a fresh tree and
 * starts the thread on demand. On teardown it sends Quit, joins the thread and requires the
 * temporary directory to be empty. SignedUpdateTest adds signed patch lists made with generated
 * keys and the accepted sequence file. A last test checks the argument list for a relaunch.
 */
#include "patcher/patching_thread.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <fmt/format.h>

#include <condition_variable>
#include <functional>

#include "kolvex/sha256.hpp"
#include "kolvex/thor/signed_patch_list.hpp"
#include "patcher/apply_patches.hpp"
#include "patcher/update_job.hpp"
#include "process/restart.hpp"
#include "support/update_fixture.hpp"
#include "test_support/random_bytes.hpp"
#include "ui/page_call.hpp"

namespace ormlyn::patcher {
namespace {

namespace fs = std::filesystem;
using grf_patch_fixture::Contents;
using grf_patch_fixture::grf_contents;
using grf_patch_fixture::write_grf;
using test_support::read_file;
using testing::client_configuration;
using testing::PatchHost;
using Events = std::vector<std::string>;

// Every report in order: page calls as the window would run them, and the
// in-progress reports as "in progress" and "idle".
class EventLog : public StatusSink {
 public:
  // Each status becomes the exact text the window would run, so tests compare plain strings such
  // as "patchingStatusReady()".
  void dispatch_patching_status(const PatchingStatus& status) override {
    add(ui::page_call(status));
  }
  void update_in_progress(bool in_progress) override { add(in_progress ? "in progress" : "idle"); }

  // Locked because reports arrive from the patching thread while the test thread reads.
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return events_.size();
  }
  // Waits until `done` holds for the events from `from` on; a wait past 60 s is a
  // hang and ends the run.
  Events wait_for(std::size_t from, const std::function<bool(const Events&)>& done) const {
    // The predicate runs under the lock on a fresh copy of the events from `from` on. It runs
    // again after each notify from add, and the predicate form of wait_for absorbs spurious
    // wakeups.
    std::unique_lock lock(mutex_);
    auto since = [&] { return Events(events_.begin() + static_cast<long>(from), events_.end()); };
    // Aborting ends the whole run instead of returning, so a job that never ends cannot leave
    // TearDown blocked on join.
    if (!changed_.wait_for(lock, std::chrono::seconds(60), [&] { return done(since()); })) {
      std::fprintf(stderr, "patching job did not end in time\n");
      std::abort();
    }
    return since();
  }

 private:
  // The event is pushed under the lock before notify_all, so every waiter that wakes sees it when
  // it rechecks its predicate.
  void add(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
    changed_.notify_all();
  }

  // Mutable so the const size and wait_for can still lock and wait.
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  Events events_;
};

// A job has ended once it released the lock, or reported that it could not take it.
bool job_ended(const Events& events) {
  // A job ends in one of two ways. A normal job ends with "idle" as its last event. A job refused
  // at the lock reports only one error, with no "in progress" or "idle", so its first event is the
  // error. An error in the middle of a normal job does not end it, because its first event is "in
  // progress".
  return !events.empty() &&
         (events.back() == "idle" || events.front().starts_with("patchingStatusError("));
}

// Progress reports depend on timing: only the first download report is kept.
Events without_progress(const Events& events) {
  // For example, {"in progress", "patchingStatusDownloading(0, 3, 0)",
  // "patchingStatusDownloading(1, 3, …)", "patchingStatusInstalling(0, 3)"} loses only its second
  // event. Every other kind of report passes through in order.
  Events kept;
  bool first = true;
  for (const auto& event : events) {
    if (event.starts_with("patchingStatusDownloading(")) {
      if (!first) continue;
      first = false;
    }
    kept.push_back(event);
  }
  return kept;
}

// Builds the expected error through page_call itself, so the quoting of the expected text matches
// the real report.
std::string error_call(const std::string& message) {
  return ui::page_call(patching_status::Error{message});
}

// The reports of one update job run on a runtime of the test's own with `timings`
// (the thread's defaults would outlast a test's budget): they end with "idle".
Events run_update_with(const PatcherConfiguration& configuration, const UpdateTimings& timings,
                       asio::thread_pool& workers) {
  // No command is ever sent on this queue, so the job runs until it ends on its own.
  CommandQueue queue;
  EventLog log;
  const PatchingJob job{log, configuration, queue.receiver, workers, "ormlyn", timings};
  asio::io_context context;
  // Wraps the job in a coroutine that run_within drives on `context`, given a 10 s limit.
  auto update = [&job]() -> asio::awaitable<bool> {
    co_await run_update_job(job);
    co_return true;
  };
  testing::run_within(context, update(), std::chrono::seconds(10));
  // The job has already run. Waiting from 0 with job_ended returns the whole log of this job.
  return log.wait_for(0, job_ended);
}

class PatchingThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The working directory and TMPDIR are saved so TearDown can restore them. Tests then run
    // inside client_, so relative names such as "ormlyn.dat" resolve there.
    old_directory_ = fs::current_path();
    if (const char* old = std::getenv("TMPDIR")) old_tmpdir_ = old;
    // The directory must exist before TMPDIR names it, so temporary files made through TMPDIR land
    // in tmp_, which TearDown requires empty.
    fs::create_directories(tmp_);
    ::setenv("TMPDIR", tmp_.c_str(), 1);
    fs::create_directories(client_);
    fs::current_path(client_);
  }
  void TearDown() override {
    // thread_ holds a value only once start has run. try_send does not block even if the thread is
    // gone, and join must report success.
    if (thread_) {
      (void)sender_.try_send(Quit{});
      EXPECT_TRUE(thread_->join());
    }
    fs::current_path(old_directory_);
    // This check comes after the join, so no job can still be writing temporary files.
    EXPECT_TRUE(fs::is_empty(tmp_)) << "a temporary file was left behind";
    if (old_tmpdir_) {
      ::setenv("TMPDIR", old_tmpdir_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

  // Each start makes a new queue. The receiver moves into the thread, and the sender is kept for
  // run and for the Quit in TearDown.
  void start(PatcherConfiguration configuration) {
    CommandQueue queue;
    sender_ = queue.sender;
    thread_.emplace(
        new_patching_thread(log_, std::move(configuration), std::move(queue.receiver), "ormlyn"));
  }
  // The default configuration points at host_.
  void start() { start(client_configuration(host_.server_info())); }

  // Sends `command` and returns the reports of the job it started.
  Events run(PatcherCommand command) {
    // Taking the log size before the send means the wait sees only this job's reports, so an
    // earlier job's "idle" cannot end it.
    const auto from = log_.size();
    EXPECT_TRUE(sender_.send(std::move(command)));
    return log_.wait_for(from, job_ended);
  }

  // Publishes "bad.thor", a patch with an integrity list whose one entry has a byte
  // damaged after the list was made.
  void publish_damaged_patch() {
    // 64 KiB of random bytes with the given second argument.
    const std::string content = test_support::random_bytes(64 * 1024, 7);
    auto bytes = host_.add_patch("bad.thor",
                                 {.files = {{"data\\big.bin", content}}, .integrity_list = true});
    // Random content is stored verbatim.
    const auto at = bytes.find(content.substr(30000, 32));
    ASSERT_NE(at, std::string::npos);
    // XOR with 0x55 changes the first byte of that run, so the entry's data no longer matches the
    // integrity list made from the original bytes.
    bytes[at] = static_cast<char>(bytes[at] ^ 0x55);
    // Serves the damaged bytes under the same name.
    host_.add("bad.thor", bytes);
    host_.publish("1 bad.thor\n");
  }

  // nullopt means the cache was never written, as distinct from any content it holds.
  std::optional<std::string> cache() const {
    if (!fs::exists(client_ / "ormlyn.dat")) return std::nullopt;
    return read_file(client_ / "ormlyn.dat");
  }

  // Members are initialised in declaration order, so dir_ must come before the paths built from
  // it. thread_ is declared after log_ and host_, so on destruction it goes before the log it
  // reports to.
  test_support::TempDir dir_;
  fs::path tmp_ = dir_ / "tmp";
  fs::path client_ = dir_ / "client";
  fs::path grf_ = client_ / "data.grf";
  fs::path old_directory_;
  std::optional<std::string> old_tmpdir_;
  EventLog log_;
  PatchHost host_;
  // A sender from a throwaway queue gives sender_ a value before start runs.
  CommandSender sender_ = CommandQueue().sender;
  std::optional<PatchingThread> thread_;
};

TEST_F(PatchingThreadTest, InstallsIntoTheArchiveAndTheDirectoryThenFindsNothingNew) {
  write_grf(grf_, {{"data\\old.txt", "old"}, {"data\\kept.txt", "kept"}});
  // This patch is merged into the default archive, which already holds old.txt and kept.txt.
  host_.add_patch("one.thor", {.files = {{"data\\new.txt", "new"}}});  // into the default
  host_.add_patch("two.thor", {.files = {{"readme.txt", "hello"}}, .use_grf_merging = false});
  // Names data.grf as its target, replaces kept.txt and removes old.txt.
  host_.add_patch("three.thor", {.files = {{"data\\kept.txt", "kept 2"}},
                                 .removals = {"data\\old.txt"},
                                 .target_grf_name = "data.grf"});
  host_.publish("1 one.thor\n2 two.thor\n3 three.thor\n");
  start();

  // Installing(i, 3) comes before each patch and once after the last, so i runs from 0 to 3.
  EXPECT_EQ(
      without_progress(run(StartUpdate{})),
      (Events{"in progress", "patchingStatusDownloading(0, 3, 0)", "patchingStatusInstalling(0, 3)",
              "patchingStatusInstalling(1, 3)", "patchingStatusInstalling(2, 3)",
              "patchingStatusInstalling(3, 3)", "patchingStatusReady()", "idle"}));
  // old.txt is gone and new.txt has arrived, both in the one archive.
  EXPECT_EQ(grf_contents(grf_), (Contents{{"data\\kept.txt", "kept 2"}, {"data\\new.txt", "new"}}));
  EXPECT_EQ(read_file(client_ / "readme.txt"), "hello");
  // The cache records index 3, the last patch installed.
  EXPECT_EQ(cache(), R"({"last_patch_index":3})");
  // The lock file stays after the job releases the lock.
  EXPECT_TRUE(fs::exists(client_ / "ormlyn.lock"));

  // With the cache at 3 the list offers nothing new, so the counts are all zero.
  EXPECT_EQ(run(StartUpdate{}),
            (Events{"in progress", "patchingStatusDownloading(0, 0, 0)",
                    "patchingStatusInstalling(0, 0)", "patchingStatusReady()", "idle"}));
}

TEST_F(PatchingThreadTest, AHeldLockRefusesEveryJobWithoutInProgressReports) {
  fs::path patch = dir_ / "manual.thor";
  // The manual patch is written outside the client directory and installs as plain files.
  grf_patch_fixture::write_patch(patch, {.files = {{"a.txt", "a"}}, .use_grf_merging = false});
  host_.publish("");
  start();
  // A second open file description with a non-blocking exclusive flock holds the same lock file
  // the job will try to take.
  const int other = ::open((client_ / "ormlyn.lock").c_str(), O_RDWR | O_CREAT, 0666);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  // A refused job reports this one error and nothing else, whichever command started it.
  const Events refused{
      error_call("Failed to take the update lock: another update holds the client (" +
                 fs::absolute(client_ / "ormlyn.lock").string() + "): the file is already locked")};
  EXPECT_EQ(run(StartUpdate{}), refused);
  EXPECT_EQ(run(ManualPatch{patch}), refused);
  // The refused manual patch wrote nothing into the client.
  EXPECT_FALSE(fs::exists(client_ / "a.txt"));
  ::close(other);

  // A cancel while idle is ignored without a report; the next job runs.
  ASSERT_TRUE(sender_.send(CancelUpdate{}));
  // Closing `other` released the lock, so this job runs. The ignored cancel left no report to
  // shift the window.
  EXPECT_EQ(run(ManualPatch{patch}),
            (Events{"in progress", "patchingStatusPatchApplied(\"manual.thor\")", "idle"}));
}

TEST_F(PatchingThreadTest, ACommandDuringTheDownloadStopsItAndLeavesNothing) {
  // Each case sends `command` while slow.thor is downloading and expects `message` in the error.
  struct Case {
    PatcherCommand command;
    std::string message;
  };
  // The cases run in order on one thread, so the StartUpdate of each later case is taken after the
  // command of the one before, Quit included.
  const Case cases[] = {
      {CancelUpdate{}, "Patching was canceled"},
      {Quit{}, "Patching was canceled"},
      {StartUpdate{}, "Failed to download patches: Unexpected command received"},
  };
  write_grf(grf_, {{"data\\a.txt", "a"}});
  host_.add_patch("fast.thor", {.files = {{"data\\b.txt", "b"}}});
  // slow.thor keeps its request open, so the download phase lasts until a command arrives.
  host_.add_slow("slow.thor");
  host_.publish("1 fast.thor\n2 slow.thor\n");
  start();
  for (const auto& c : cases) {
    // The counter is read before the send, so the loop waits for this round's request of slow.thor
    // rather than the last round's.
    const int started = host_.slow_started();
    const auto from = log_.size();
    ASSERT_TRUE(sender_.send(StartUpdate{}));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Polls every 5 ms for up to 20 s.
    while (host_.slow_started() == started && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GT(host_.slow_started(), started);
    ASSERT_TRUE(sender_.send(c.command));
    EXPECT_EQ(without_progress(log_.wait_for(from, job_ended)),
              (Events{"in progress", "patchingStatusDownloading(0, 2, 0)", error_call(c.message),
                      "idle"}));
    // fast.thor may already be downloaded, but nothing was installed, so there is no cache.
    EXPECT_EQ(cache(), std::nullopt);
    EXPECT_EQ(grf_contents(grf_), (Contents{{"data\\a.txt", "a"}}));
    // Downloaded files were removed from TMPDIR.
    EXPECT_TRUE(fs::is_empty(tmp_));
  }
}

TEST_F(PatchingThreadTest, AFailingPatchStopsTheUpdateAfterTheOnesBeforeIt) {
  write_grf(grf_, {{"data\\a.txt", "a"}});
  host_.add_patch("one.thor", {.files = {{"data\\b.txt", "b"}}});
  // Served bytes that are no archive, so this patch fails only when it is installed.
  host_.add("two.thor", "this is no THOR archive");
  host_.add_patch("three.thor", {.files = {{"c.txt", "c"}}, .use_grf_merging = false});
  host_.publish("1 one.thor\n2 two.thor\n3 three.thor\n");
  start();

  // Six events: in progress, download, Installing(0) and (1), the error, and idle.
  auto events = without_progress(run(StartUpdate{}));
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(Events(events.begin(), events.begin() + 4),
            (Events{"in progress", "patchingStatusDownloading(0, 3, 0)",
                    "patchingStatusInstalling(0, 3)", "patchingStatusInstalling(1, 3)"}));
  EXPECT_TRUE(events[4].starts_with(
      R"(patchingStatusError("Failed to apply patches: Failed to apply patch 'two.thor': )"))
      << events[4];
  EXPECT_EQ(events[5], "idle") << events[5];
  // one.thor was installed and recorded before two.thor failed, and three.thor never ran.
  EXPECT_EQ(cache(), R"({"last_patch_index":1})");
  EXPECT_EQ(grf_contents(grf_), (Contents{{"data\\a.txt", "a"}, {"data\\b.txt", "b"}}));
  EXPECT_FALSE(fs::exists(client_ / "c.txt"));
}

// All downloads finish before any install, so the 404 for gone.thor stops the job even though
// one.thor is fine.
TEST_F(PatchingThreadTest, AMissingPatchFailsTheDownloadBeforeAnythingIsInstalled) {
  write_grf(grf_, {{"data\\a.txt", "a"}});
  host_.add_patch("one.thor", {.files = {{"data\\b.txt", "b"}}});
  host_.publish("1 one.thor\n2 gone.thor\n");
  start();
  auto events = without_progress(run(StartUpdate{}));
  EXPECT_EQ(events, (Events{"in progress", "patchingStatusDownloading(0, 2, 0)",
                            error_call("Failed to download patches: Failed to download file "
                                       "'gone.thor': HTTP 404 from 'local'"),
                            "idle"}));
  EXPECT_EQ(cache(), std::nullopt);
  EXPECT_EQ(grf_contents(grf_), (Contents{{"data\\a.txt", "a"}}));
}

// With the integrity check on, the damage is found during the download.
TEST_F(PatchingThreadTest, ACorruptArchiveNeverReachesTheClientWhenCheckingIntegrity) {
  write_grf(grf_, {{"data\\a.txt", "a"}});
  publish_damaged_patch();

  start(client_configuration(host_.server_info(), /*check_integrity=*/true));
  auto events = without_progress(run(StartUpdate{}));
  // Four events: in progress, download, error and idle, with no installing report.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_TRUE(events[2].starts_with(R"(patchingStatusError("Failed to download patches: )"))
      << events[2];
  EXPECT_NE(events[2].find("bad.thor"), std::string::npos) << events[2];
  EXPECT_EQ(cache(), std::nullopt);
  EXPECT_EQ(grf_contents(grf_), (Contents{{"data\\a.txt", "a"}}));
}

TEST_F(PatchingThreadTest, WithoutTheIntegrityTestACorruptEntryIsRefusedBeforeTheMerge) {
  write_grf(grf_, {{"data\\a.txt", "a"}});
  const auto before = test_support::read_file(grf_);
  publish_damaged_patch();

  start();
  // The installation checks every entry before it writes: the damaged patch fails, the
  // archive stays as it was and the cache does not name the patch.
  auto events = without_progress(run(StartUpdate{}));
  // Five events: Installing(0, 1) comes before the error, which shows the damage was found in the
  // installation step.
  ASSERT_EQ(events.size(), 5u);
  // The doubled backslash is the page call's escape of the one backslash in "data\big.bin".
  EXPECT_EQ(events[3],
            "patchingStatusError(\"Failed to apply patches: Failed to apply patch 'bad.thor': "
            "Patch entry 'data\\\\big.bin' is damaged: io error: corrupt deflate stream: "
            "incorrect data check.\")");
  EXPECT_EQ(test_support::read_file(grf_), before);
  EXPECT_EQ(cache(), std::nullopt);
}

TEST_F(PatchingThreadTest, FortyPatchesDownloadAtMostThirtyTwoAtOnceAndInstallInOrder) {
  std::string plist;
  Events expected{"in progress", "patchingStatusDownloading(0, 40, 0)",
                  "patchingStatusInstalling(0, 40)"};
  for (int i = 1; i <= 40; ++i) {
    // Zero padding gives p01 to p40.
    const auto name = fmt::format("p{:02}.thor", i);
    // Every patch rewrites the same file: the last one installed wins.
    host_.add_patch(name, {.files = {{fmt::format("f{}.txt", i), name}, {"last.txt", name}},
                           .use_grf_merging = false});
    plist += fmt::format("{} {}\n", i, name);
    // Installing(i, 40) is expected after each patch, so the order of the reports shows the order
    // of installation.
    expected.push_back(fmt::format("patchingStatusInstalling({}, 40)", i));
  }
  expected.insert(expected.end(), {"patchingStatusReady()", "idle"});
  host_.publish(plist);
  start();

  EXPECT_EQ(without_progress(run(StartUpdate{})), expected);
  // most_transfers is the host's peak of downloads at once. It must stay within 32 and show that
  // some downloads ran at the same time.
  EXPECT_LE(host_.most_transfers(), 32);
  EXPECT_GT(host_.most_transfers(), 1);
  for (int i = 1; i <= 40; ++i) {
    EXPECT_EQ(read_file(client_ / fmt::format("f{}.txt", i)), fmt::format("p{:02}.thor", i));
  }
  // last.txt names p40, so the patches were installed in index order even though they were
  // downloaded in parallel.
  EXPECT_EQ(read_file(client_ / "last.txt"), "p40.thor");
  EXPECT_EQ(cache(), R"({"last_patch_index":40})");
}

TEST_F(PatchingThreadTest, AManualPatchReportsItsOwnOutcomeAndLeavesTheCache) {
  fs::path good = dir_ / "good.thor";
  grf_patch_fixture::write_patch(good, {.files = {{"manual.txt", "m"}}, .use_grf_merging = false});
  fs::path junk = dir_ / "junk.thor";
  test_support::write_file(junk, "not an archive");
  start();

  // A manual patch reports PatchApplied with its file name instead of Ready.
  EXPECT_EQ(run(ManualPatch{good}),
            (Events{"in progress", "patchingStatusPatchApplied(\"good.thor\")", "idle"}));
  EXPECT_EQ(read_file(client_ / "manual.txt"), "m");
  auto failed = run(ManualPatch{junk});
  // Three events: in progress, the error and idle.
  ASSERT_EQ(failed.size(), 3u);
  EXPECT_TRUE(failed[1].starts_with("patchingStatusError(")) << failed[1];
  // The error does not mention the lock, so the lock was taken and the failure came from the patch
  // itself.
  EXPECT_EQ(failed[1].find("lock"), std::string::npos) << failed[1];
  // Manual patches never write the index cache.
  EXPECT_EQ(cache(), std::nullopt);
}

TEST_F(PatchingThreadTest, TheThreadEndsWhenEverySenderIsGone) {
  start();
  // Replacing sender_ drops the only sender of the thread's queue, so the thread's receive finds
  // the channel closed and the thread ends.
  sender_ = CommandQueue().sender;  // the thread's queue loses its only sender
  EXPECT_TRUE(thread_->join());
  // Reset so TearDown does not send Quit and join a thread that has ended.
  thread_.reset();
}

// Commands queued before the application loop: each check takes one, before a patch.
TEST_F(PatchingThreadTest, TheApplicationLoopSeesCommandsBetweenPatches) {
  // Written for each case: an installed and recorded patch's file goes.
  const auto write_patches = [this] {
    // Three patches, p1 to p3, each writing its own f{i}.txt, with indexes 1 to 3.
    std::vector<PendingPatch> patches;
    for (std::uint64_t i = 1; i <= 3; ++i) {
      const auto name = fmt::format("p{}.thor", i);
      grf_patch_fixture::write_patch(
          dir_ / name, {.files = {{fmt::format("f{}.txt", i), "x"}}, .use_grf_merging = false});
      patches.push_back({{i, name}, dir_ / name});
    }
    return patches;
  };
  const auto configuration = client_configuration(host_.server_info());
  asio::thread_pool workers(1);
  struct Case {
    // `queued` is placed in the queue before apply_patches runs, and `close` then drops the
    // sender.
    std::vector<PatcherCommand> queued;
    bool close;
    std::optional<StepError> outcome;
    std::size_t applied;
  };
  // The check before the first patch takes the first queued command. In the second case
  // StartUpdate and ManualPatch are taken before patches 1 and 2, and Quit before patch 3 cancels,
  // so 2 are applied. In the third case the closed channel is found before patch 2. In the last
  // case nothing is queued and all 3 install.
  const Case cases[] = {
      {{CancelUpdate{}}, false, StepError::canceled(), 0},
      {{StartUpdate{}, ManualPatch{"x"}, Quit{}}, false, StepError::canceled(), 2},
      {{StartUpdate{}}, true, StepError::failed("Channel was closed"), 1},
      {{}, false, std::nullopt, 3},
  };
  for (const auto& c : cases) {
    // Removed so each case starts without a cache.
    fs::remove(client_ / "ormlyn.dat");
    CommandQueue queue;
    for (const auto& command : c.queued) ASSERT_TRUE(queue.sender.try_send(command));
    // Assigning a new sender drops the queue's only sender once the commands are queued, which
    // closes the channel.
    if (c.close) queue.sender = CommandQueue().sender;
    EventLog log;
    // Timings are left to the member's default.
    const PatchingJob job{log, configuration, queue.receiver, workers, "ormlyn"};
    const auto patches = write_patches();
    // The patches are rewritten before each case because the installed ones are deleted.
    auto outcome = apply_patches(job, patches, "ormlyn.dat");
    if (c.outcome) {
      ASSERT_FALSE(outcome);
      EXPECT_EQ(outcome.error(), *c.outcome);
    } else {
      // Without a stop, the outcome holds a value, and that value is false.
      EXPECT_TRUE(outcome && !*outcome);
    }
    Events expected;
    // Installing(i, 3) for i from 0 to `applied`: one report before each check that let a patch
    // run, plus the one at the stop or end.
    for (std::size_t i = 0; i <= c.applied; ++i) {
      expected.push_back(fmt::format("patchingStatusInstalling({}, 3)", i));
    }
    // An always-true predicate returns the log as it stands.
    EXPECT_EQ(log.wait_for(0, [](const Events&) { return true; }), expected);
    // The cache holds the last applied index, or stays absent when nothing was applied.
    EXPECT_EQ(cache(), c.applied
                           ? std::optional(fmt::format(R"({{"last_patch_index":{}}})", c.applied))
                           : std::nullopt);
    for (std::size_t i = 0; i < patches.size(); ++i) {
      // Patch files before index `applied` were deleted once recorded. Later ones remain.
      EXPECT_EQ(fs::exists(patches[i].local_file), i >= c.applied) << "kept only until recorded";
    }
  }
}

// Each request of an update gives up on a server that stops sending, within the
// job's limits; the update then reports its error as any other.
TEST_F(PatchingThreadTest, AServerThatStopsSendingEndsTheUpdateWithAnError) {
  // Handlers hold on until the test ends, or 20 s pass.
  auto released = std::make_shared<std::atomic<bool>>(false);
  // Polls every 5 ms until the test releases it or 20 s pass, so a stalled handler never outlives
  // its limit for long.
  const auto stall = [released] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!*released && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  };
  testing::TestServer server;
  // Declared after `server` so it is destroyed first. Its destructor releases every stalled
  // handler before the server shuts down.
  const struct Release {
    std::shared_ptr<std::atomic<bool>> released;
    ~Release() { *released = true; }
  } release{released};
  // The first path segment chooses which request stalls. Segments other than "list" serve the list
  // at once.
  server->Get("/(list|head|body)/plist.txt",
              [stall](const httplib::Request& req, httplib::Response& res) {
                if (req.matches[1] != "list") {
                  res.set_content("1 a.thor\n", "text/plain");
                  return;
                }
                // Announces 100 bytes, sends 9, then stalls, so the client holds a partial body.
                res.set_content_provider(
                    100, "text/plain", [stall](std::size_t, std::size_t, httplib::DataSink& sink) {
                      sink.write("1 a.thor\n", 9);
                      stall();
                      return false;
                    });
              });
  server->Get(
      "/(head|body)/patches/a.thor", [stall](const httplib::Request& req, httplib::Response& res) {
        // Under "head" every request for the patch stalls in the handler, the HEAD request
        // included.
        if (req.matches[1] == "head") return stall();
        // Under "body" the HEAD request gets its answer at once, and only the GET stalls.
        if (req.method == "HEAD") return;
        res.set_content_provider(100, "application/octet-stream",
                                 [stall](std::size_t, std::size_t, httplib::DataSink& sink) {
                                   sink.write("THOR", 4);
                                   stall();
                                   return false;
                                 });
      });
  // After 1 s below a speed of 1, the transfer counts as stalled, and connections get 500 ms.
  const HttpLimits limits{.connect_timeout = std::chrono::milliseconds(500),
                          .minimum_speed = 1,
                          .stall_time = std::chrono::seconds(1)};
  // Each case pairs the stalled segment with the start of the error the update must report.
  const std::pair<std::string, std::string> cases[] = {
      {"list",
       "patchingStatusError(\"None of the patch servers are available at the moment: 'stalled': "
       "Failed to retrieve the patch list: "},
      {"head",
       "patchingStatusError(\"None of the patch servers are available at the moment: 'stalled': "
       "Failed to HEAD URL: "},
      {"body",
       "patchingStatusError(\"Failed to download patches: Failed to download file 'a.thor': "},
  };
  asio::thread_pool workers(1);
  for (const auto& [stalled, error] : cases) {
    const auto configuration =
        client_configuration({"stalled", server.url("/" + stalled + "/plist.txt"),
                              server.url("/" + stalled + "/patches/")});
    // One attempt: each retry would stall as long again.
    const auto events =
        run_update_with(configuration, {.retry = {.attempts = 1}, .http_limits = limits}, workers);
    ASSERT_GE(events.size(), 2u) << stalled;
    // The error is the report just before "idle".
    EXPECT_TRUE(events[events.size() - 2].starts_with(error)) << events[events.size() - 2];
    EXPECT_EQ(events.back(), "idle");
  }
}

// A server that keeps sending a few bytes a second (the list, the signed list or a
// patch) is given up like one that sends nothing.
TEST_F(PatchingThreadTest, AServerThatTricklesEndsTheUpdateWithAnError) {
  const auto key = kolvex::SecretKey::generate();
  const struct {
    const char* label;
    bool signed_list;
    bool lists;
    std::string error;
  } cases[] = {
      {"list", false, true,
       "None of the patch servers are available at the moment: 'local': Failed to retrieve the "
       "patch list: Invalid response body: "},
      {"signed list", true, true,
       "None of the patch servers are available at the moment: 'local': Failed to fetch the "
       "signed patch list: Invalid response body: "},
      {"patch", false, false, "Failed to download patches: Failed to download file 'a.thor': "},
  };
  asio::thread_pool workers(1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    PatchHost host;
    // The patch bytes are kept so the signed list can state their size and SHA-256.
    const auto bytes = host.add_patch("a.thor", {.files = {{"data\\a.txt", "a"}}});
    host.publish("1 a.thor\n");
    kolvex::Sha256 hasher;
    hasher.update(bytes);
    // The signed list carries sequence 1, expires a day from now and names a.thor with its real
    // size and hash, so only the trickle can fail it.
    host.publish_signed(*kolvex::write_signed_patch_list(
        {1,
         std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) +
             std::chrono::days(1),
         {{1, "a.thor", bytes.size(), hasher.finish()}}},
        key));
    // The first flag is set in both list cases and the second in the patch case.
    host.trickle(c.lists, !c.lists);
    auto configuration = client_configuration(host.server_info());
    // Keys are set only in the signed case, so only then is the signed list fetched.
    if (c.signed_list) configuration.patching.signing_keys = {key.public_key()};
    const HttpLimits limits{.connect_timeout = std::chrono::milliseconds(500),
                            .stall_time = std::chrono::seconds(1)};
    const auto events =
        run_update_with(configuration, {.retry = {.attempts = 1}, .http_limits = limits}, workers);
    ASSERT_GE(events.size(), 2u);
    const auto& error = events[events.size() - 2];
    // error_call wraps the message in patchingStatusError("…"). Dropping the last two characters,
    // the quote and the parenthesis, leaves a prefix that the real error, which goes on with
    // details, must start with.
    EXPECT_TRUE(error.starts_with(error_call(c.error).substr(0, error_call(c.error).size() - 2)))
        << error;
    // Every case must name the cause as being too slow.
    EXPECT_NE(error.find("too slow"), std::string::npos) << error;
  }
}

// Updates from signed patch lists: each case of tampering is refused with its own
// error before anything is installed, leaving the cache and the accepted sequence.
class SignedUpdateTest : public PatchingThreadTest {
 protected:
  using Files = std::vector<std::pair<std::string, std::string>>;

  // The signed list of `files`, indexes from 1 in order, as `kolvex plist sign` makes it.
  static std::string signed_list(const kolvex::SecretKey& key, const Files& files,
                                 std::uint64_t sequence,
                                 std::chrono::sys_seconds expires = in_a_day()) {
    // Indexes count from 1 in the order of `files`, and each entry carries the content's size and
    // SHA-256.
    kolvex::SignedPatchList list{sequence, expires, {}};
    std::uint64_t index = 0;
    for (const auto& [name, content] : files) {
      kolvex::Sha256 hasher;
      hasher.update(content);
      list.patches.push_back({++index, name, content.size(), hasher.finish()});
    }
    return *kolvex::write_signed_patch_list(list, key);
  }
  // Floored to whole seconds to fit sys_seconds.
  static std::chrono::sys_seconds in_a_day() {
    return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) +
           std::chrono::days(1);
  }
  PatcherConfiguration configuration(std::vector<kolvex::PublicKey> keys) const {
    auto c = client_configuration(host_.server_info());
    c.patching.signing_keys = std::move(keys);
    return c;
  }
  std::optional<std::string> accepted_sequence() const {
    // nullopt when no sequence has ever been accepted.
    if (!fs::exists(client_ / "ormlyn.sequence")) return std::nullopt;
    return read_file(client_ / "ormlyn.sequence");
  }

  kolvex::SecretKey key_ = kolvex::SecretKey::generate();
};

TEST_F(SignedUpdateTest, TamperingIsRefusedBeforeAnythingIsInstalled) {
  write_grf(grf_, {{"data\\a.txt", "a"}});
  const auto before = read_file(grf_);
  // Sequence 5 is already accepted, so 4 is older and 7 is newer.
  test_support::write_file(client_ / "ormlyn.sequence", "5\n");
  // Outside the temporary location, which must stay empty.
  grf_patch_fixture::write_patch(dir_ / "other.thor", {.files = {{"data\\evil.txt", "evil"}}});
  const auto other_patch = read_file(dir_ / "other.thor");
  grf_patch_fixture::write_patch(dir_ / "one.thor", {.files = {{"data\\b.txt", "b"}}});
  const auto patch = read_file(dir_ / "one.thor");
  // A valid list at sequence 7 for one.thor. Every tampered case is built from it.
  const auto good = signed_list(key_, {{"one.thor", patch}}, 7);
  // The text before "signature " is the signed body, and the tail holds the signature line.
  const auto signature_at = good.find("signature ");
  const auto body = good.substr(0, signature_at), tail = good.substr(signature_at);
  // The signature is the 88 characters after the tail's last space, which is the base64 length of
  // 64 bytes.
  const auto signature = tail.substr(tail.rfind(' ') + 1, 88);
  // Replaces the first occurrence of `what` only.
  auto replaced = [](std::string text, std::string_view what, std::string_view with) {
    return text.replace(text.find(what), what.size(), with);
  };
  // A digest of the right shape made only of zeros.
  const std::string sha(64, '0');

  const std::string refused =
      "None of the patch servers are available at the moment: 'local': Refused the signed "
      "patch list: ";
  const std::string mismatch =
      "Failed to download patches: Failed to download file 'one.thor': 'local': Patch file "
      "'one.thor' does not match the signed patch list: ";
  std::string damaged = patch;
  // Changes the lowest bit of the middle byte, so the size still matches and only the hash
  // differs.
  damaged[damaged.size() / 2] ^= 1;
  const struct {
    const char* label;
    std::string document;
    std::string patch;
    std::string error;
  } cases[] = {
      {"a byte changed in the patch", good, damaged, mismatch + "its SHA-256 differs"},
      {"the patch swapped for another list's", good, other_patch, mismatch},
      {"a line added", body + "patch 2 two.thor 1 " + sha + "\n" + tail, patch,
       refused + "signature does not match"},
      {"a line removed", body.substr(0, body.find("patch 1 ")) + tail, patch,
       refused + "signature does not match"},
      {"a line changed", replaced(body, "one.thor", "two.thor") + tail, patch,
       refused + "signature does not match"},
      {"signed by an unknown key",
       signed_list(kolvex::SecretKey::generate(), {{"one.thor", patch}}, 7), patch,
       refused + "signed by an unknown key"},
      {"a truncated signature", replaced(good, signature, signature.substr(0, 60)), patch,
       refused + "invalid document: line 5: the signature is not the base64 of 64 bytes"},
      {"a malformed signature", replaced(good, signature, "*" + signature.substr(1)), patch,
       refused + "invalid document: line 5: the signature is not the base64 of 64 bytes"},
      {"text after the signature line", good + "more\n", patch,
       refused + "invalid document: line 6: text after the signature line"},
      {"an older sequence", signed_list(key_, {{"one.thor", patch}}, 4), patch,
       refused + "sequence 4 is older than 5 already accepted"},
      {"an expired document",
       signed_list(key_, {{"one.thor", patch}}, 7,
                   std::chrono::sys_days(std::chrono::year(2026) / 1 / 2)),
       patch, refused + "expired on 2026-01-02T00:00:00Z"},
      {"a document over the cap", good + std::string(kolvex::max_signed_patch_list_size, '\n'),
       patch,
       "None of the patch servers are available at the moment: 'local': Failed to fetch the "
       "signed patch list: Invalid response body: " +
           host_.server_info().plist_url + ".signed: the patch list exceeds 67108864 bytes"},
  };
  // The unsigned list is never read with keys: it names a patch that is not there.
  host_.publish("1 missing.thor\n");
  // Only key_ is trusted.
  start(configuration({key_.public_key()}));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case serves its own document and patch, so a case cannot depend on the one before it.
    host_.publish_signed(c.document);
    host_.add("one.thor", c.patch);
    auto events = without_progress(run(StartUpdate{}));
    ASSERT_GE(events.size(), 3u);
    EXPECT_TRUE(events[events.size() - 2].starts_with(
        error_call(c.error).substr(0, error_call(c.error).size() - 2)))
        << events[events.size() - 2];
    // The archive, the cache, the accepted sequence and the temporary directory are all unchanged
    // after each refusal.
    EXPECT_EQ(read_file(grf_), before);
    EXPECT_EQ(cache(), std::nullopt);
    EXPECT_EQ(accepted_sequence(), "5\n");
    EXPECT_TRUE(fs::is_empty(tmp_));
  }

  // The same list untouched installs, and its sequence becomes the accepted one.
  host_.publish_signed(good);
  host_.add("one.thor", patch);
  // end()[-2] is the report before "idle".
  EXPECT_EQ(run(StartUpdate{}).end()[-2], "patchingStatusReady()");
  EXPECT_EQ(grf_contents(grf_), (Contents{{"data\\a.txt", "a"}, {"data\\b.txt", "b"}}));
  // Installing raised the accepted sequence to 7.
  EXPECT_EQ(accepted_sequence(), "7\n");
}

TEST_F(SignedUpdateTest, ABadMirrorIsPassedOverForTheNextGoodOne) {
  write_grf(grf_, {{"data\\a.txt", "a"}});
  const auto bytes = host_.add_patch("one.thor", {.files = {{"data\\b.txt", "b"}}});
  // The first server's list is signed by a key the launcher does not hold.
  host_.publish_signed(signed_list(kolvex::SecretKey::generate(), {{"one.thor", bytes}}, 3));
  PatchHost good;
  good.add("one.thor", bytes);
  good.publish_signed(signed_list(key_, {{"one.thor", bytes}}, 3));
  auto c = configuration({key_.public_key()});
  // The bad server is listed first, so the update must fall through to the good one.
  c.web.patch_servers = {{"bad", host_.server_info().plist_url, host_.server_info().patch_url},
                         {"good", good.server_info().plist_url, good.server_info().patch_url}};
  start(c);
  EXPECT_EQ(run(StartUpdate{}).end()[-2], "patchingStatusReady()");
  EXPECT_EQ(grf_contents(grf_), (Contents{{"data\\a.txt", "a"}, {"data\\b.txt", "b"}}));
  // The sequence comes from the good server's list.
  EXPECT_EQ(accepted_sequence(), "3\n");
}

// During a key change the launcher holds both keys: lists signed by either install,
// each later one under a sequence no lower than the last.
TEST_F(SignedUpdateTest, EitherKeyOfAKeyChangeIsAccepted) {
  write_grf(grf_, {{"data\\a.txt", "a"}});
  auto new_key = kolvex::SecretKey::generate();
  const auto one = host_.add_patch("one.thor", {.files = {{"data\\b.txt", "b"}}});
  const auto two = host_.add_patch("two.thor", {.files = {{"data\\c.txt", "c"}}});
  // Both the old and the new public key are trusted.
  start(configuration({key_.public_key(), new_key.public_key()}));
  host_.publish_signed(signed_list(key_, {{"one.thor", one}}, 1));
  EXPECT_EQ(run(StartUpdate{}).end()[-2], "patchingStatusReady()");
  // The second list, from the new key, carries sequence 2 and adds two.thor. Only the new patch is
  // installed.
  host_.publish_signed(signed_list(new_key, {{"one.thor", one}, {"two.thor", two}}, 2));
  EXPECT_EQ(run(StartUpdate{}).end()[-2], "patchingStatusReady()");
  EXPECT_EQ(grf_contents(grf_),
            (Contents{{"data\\a.txt", "a"}, {"data\\b.txt", "b"}, {"data\\c.txt", "c"}}));
  EXPECT_EQ(cache(), R"({"last_patch_index":2})");
  EXPECT_EQ(accepted_sequence(), "2\n");
}

// A signed list once accepted holds from its first installed patch on: a later patch
// that fails leaves its sequence stored, so neither an older list nor one lacking
// what was installed can take the installed patches back.
TEST_F(SignedUpdateTest, PatchesOfAnAcceptedListAreNeverTakenBack) {
  write_grf(grf_, {{"data\\a.txt", "a"}});
  test_support::write_file(client_ / "ormlyn.sequence", "5\n");
  const auto one = host_.add_patch("one.thor", {.files = {{"data\\b.txt", "b"}}});
  const auto old_two = host_.add_patch("old-two.thor", {.files = {{"data\\c.txt", "vulnerable"}}});
  const auto two = host_.add_patch("two.thor", {.files = {{"data\\c.txt", "vulnerable"}}});
  const auto fix = host_.add_patch("fix.thor", {.files = {{"data\\c.txt", "fixed"}}});
  host_.add("bad.thor", "not a patch");
  start(configuration({key_.public_key()}));

  // bad.thor is fourth and is no patch, so one, two and fix install before it fails.
  host_.publish_signed(signed_list(
      key_, {{"one.thor", one}, {"two.thor", two}, {"fix.thor", fix}, {"bad.thor", "not a patch"}},
      9));
  auto events = run(StartUpdate{});
  EXPECT_TRUE(events.end()[-2].starts_with("patchingStatusError(\"Failed to apply patches: "))
      << events.end()[-2];
  // Patches 1 to 3 are recorded, and sequence 9 was stored despite the failure.
  EXPECT_EQ(cache(), R"({"last_patch_index":3})");
  EXPECT_EQ(accepted_sequence(), "9\n");
  const Contents fixed{{"data\\a.txt", "a"}, {"data\\b.txt", "b"}, {"data\\c.txt", "fixed"}};
  EXPECT_EQ(grf_contents(grf_), fixed);

  const struct {
    const char* label;
    std::string document;
    std::string error;
  } cases[] = {
      {"the older list", signed_list(key_, {{"one.thor", one}, {"old-two.thor", old_two}}, 5),
       "sequence 5 is older than 9 already accepted"},
      {"a newer list without the installed patch",
       signed_list(key_, {{"one.thor", one}, {"old-two.thor", old_two}}, 10),
       "its signed patch list does not hold patch 3, the last one installed here"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    host_.publish_signed(c.document);
    const auto error = run(StartUpdate{}).end()[-2];
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    // Neither refusal changes the archive or the cache.
    EXPECT_EQ(grf_contents(grf_), fixed);
    EXPECT_EQ(cache(), R"({"last_patch_index":3})");
  }
}

TEST(Relaunch, PassesTheOldArgumentsWithOneAfterUpdateAtTheEnd) {
  using Arguments = std::vector<std::string>;
  // With no arguments, the flag alone is added.
  EXPECT_EQ(relaunch_arguments({}), Arguments{"--after-update"});
  // Each exact "--after-update" is removed wherever it appears, the other arguments keep their
  // order, and one flag goes at the end.
  EXPECT_EQ(relaunch_arguments({"--after-update", "a", "--after-update", "b c"}),
            (Arguments{"a", "b c", "--after-update"}));
  // "--after-update=1" is not an exact match, so it stays.
  EXPECT_EQ(relaunch_arguments({"--after-update=1", "x"}),
            (Arguments{"--after-update=1", "x", "--after-update"}));
}

}  // namespace
}  // namespace ormlyn::patcher
