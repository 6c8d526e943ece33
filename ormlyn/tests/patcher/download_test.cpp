/*
 * Tests `download_patches_concurrent` against a local HTTP test server, plus the helpers
 * `ContentCheck`, `retry_delay`, `parse_retry_after` and `transfer_rate`. The `DownloadTest`
 * fixture points `TMPDIR` at its own temporary folder and, on teardown, requires that folder to be
 * empty. Each test registers handlers for file names, builds a `DownloadStep` with one mirror
 * named 'local' and a four-thread worker pool, and runs it to completion on `context_`. Commands
 * sent through `queue_` can stop a running step. The slow and stalling handlers signal progress
 * through atomic counters that tests poll with `await_count`.
 */
#include "patcher/download.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <asio/thread_pool.hpp>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "support/patcher_test_support.hpp"
#include "test_support/random_bytes.hpp"
#include "test_support/temp_dir.hpp"

namespace ormlyn::patcher {
namespace {

namespace fs = std::filesystem;
using kolvex::ThorPatchInfo;
using test_support::random_bytes;
using testing::run_within;
using testing::StatusRecorder;
using testing::TestServer;

// Retries after a few milliseconds, where the defaults wait seconds.
DownloadSettings quick_retries(DownloadSettings settings = {}) {
  // Only the delays change; the attempt count keeps whatever the caller's settings hold.
  settings.retry.first_delay = std::chrono::milliseconds(1);
  settings.retry.max_delay = std::chrono::milliseconds(4);
  return settings;
}

// Member order matters: `server_` is declared last so it is destroyed first, while the counters
// and flags its handler threads touch still exist.
class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Keeps any earlier `TMPDIR` so `TearDown` can restore it instead of leaving the test folder
    // set for later tests.
    if (const char* old = std::getenv("TMPDIR")) old_tmpdir_ = old;
    ::setenv("TMPDIR", tmp_.path().c_str(), 1);
  }
  void TearDown() override {
    // Set first so any handler still looping in `stall` returns before the server is destroyed.
    released_ = true;
    // Any temporary file the step made and failed to remove would show up here.
    EXPECT_TRUE(fs::is_empty(tmp_.path())) << "something was left in the temporary location";
    if (old_tmpdir_) {
      ::setenv("TMPDIR", old_tmpdir_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

  void serve(const std::string& name, std::string content) {
    // The body is captured by value because the handler runs long after `serve` returns.
    server_->Get("/patches/" + name, [content](const httplib::Request&, httplib::Response& res) {
      res.set_content(content, "application/octet-stream");
    });
  }
  // Serves a body that trickles out until the client goes away (or 20 s pass).
  void serve_slowly(const std::string& name) {
    server_->Get("/patches/" + name, [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider(
          "application/octet-stream", [this](std::size_t, httplib::DataSink& sink) {
            // Counts each time the provider starts, once per transfer; tests wait for this count
            // before acting.
            ++slow_started_;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (std::chrono::steady_clock::now() < deadline) {
              // `write` fails once the client has closed the connection, which marks the transfer
              // as dropped.
              if (!sink.write("x", 1)) {
                ++slow_dropped_;
                return false;
              }
              std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            // Ends the response after the 20 s safety limit, so a test that never disconnects
            // cannot hang the server.
            return false;
          });
    });
  }

  // Holds a handler until the test ends (or 20 s pass): a server that stopped sending.
  void stall() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Returns as soon as `TearDown` sets `released_`, or after 20 s at most.
    while (!released_ && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // The mirror list holds one entry, 'local', at `patch_url_`, so reassigning `patch_url_` in a
  // test redirects every later step.
  DownloadStep step(std::vector<ThorPatchInfo> patches,
                    DownloadSettings settings = quick_retries()) {
    return {std::move(patches),
            {{"local", patch_url_, std::nullopt}},
            directory_.path(),
            workers_,
            status_,
            std::move(settings)};
  }
  std::expected<std::vector<PendingPatch>, StepError> download(
      std::vector<ThorPatchInfo> patches, DownloadSettings settings = quick_retries()) {
    // The step watches `queue_.receiver`, which is how tests inject commands while a download
    // runs.
    return run_within(context_,
                      download_patches_concurrent(step(std::move(patches), std::move(settings)),
                                                  queue_.receiver));
  }
  // Waits (at most 10 s) until `counter` reaches `value`.
  static void await_count(const std::atomic<int>& counter, int value) {
    // Polls every 5 ms with a 10 s limit so a broken test fails instead of hanging.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (counter < value && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Being in a static void helper, this assertion returns from the helper only, not from the
    // calling test.
    ASSERT_GE(counter, value);
  }

  test_support::TempDir tmp_;
  std::optional<std::string> old_tmpdir_;
  asio::io_context context_;
  // Four threads: the backpressure test occupies exactly this many to stop all writes.
  asio::thread_pool workers_{4};
  StatusRecorder status_;
  CommandQueue queue_;
  test_support::TempDir directory_;  // the download folder
  // Never reset between rounds, so tests that loop wait for cumulative totals.
  std::atomic<int> slow_started_ = 0;
  std::atomic<int> slow_dropped_ = 0;
  std::atomic<bool> released_ = false;
  TestServer server_;  // last, so it stops before what its handlers use goes away
  // Declared after `server_`, so the server exists and knows its address when this is initialised.
  Url patch_url_ = *Url::parse(server_.url("/patches/"));
};

TEST_F(DownloadTest, FetchesEveryPatchIntoTheDirectoryAndSortsThemByIndex) {
  // 3 MiB + 17 bytes spans several write buffers and ends with a partial one.
  const std::string big = random_bytes(3 * 1024 * 1024 + 17, 1);  // several write buffers
  serve("big.thor", big);
  serve("small.thor", "small");
  // An empty body must still produce an empty file.
  serve("empty.thor", "");
  // A name with a space must reach the server correctly and keep its space on disk.
  serve("a b.thor", "spaced");

  auto downloaded =
      download({{7, "big.thor"}, {3, "small.thor"}, {5, "empty.thor"}, {9, "a b.thor"}});
  ASSERT_TRUE(downloaded) << downloaded.error().message;
  const auto dir = directory_.path();
  // The patches were requested as 7, 3, 5, 9; the result comes back sorted by index as 3, 5, 7, 9.
  EXPECT_EQ(*downloaded, (std::vector<PendingPatch>{{{3, "small.thor"}, dir / "small.thor"},
                                                    {{5, "empty.thor"}, dir / "empty.thor"},
                                                    {{7, "big.thor"}, dir / "big.thor"},
                                                    {{9, "a b.thor"}, dir / "a b.thor"}}));
  EXPECT_EQ(test_support::read_file(dir / "big.thor"), big);
  EXPECT_EQ(test_support::read_file(dir / "small.thor"), "small");
  EXPECT_EQ(test_support::read_file(dir / "empty.thor"), "");
  EXPECT_EQ(test_support::read_file(dir / "a b.thor"), "spaced");
  EXPECT_TRUE(status_.statuses().empty());  // done within the first second: no report

  // An empty patch list succeeds with an empty result rather than failing.
  auto nothing = download({});
  ASSERT_TRUE(nothing);
  EXPECT_TRUE(nothing->empty());
}

TEST_F(DownloadTest, ATransferWhoseWriterFallsBehindPausesAndLosesNothing) {
  // More than the socket buffers and the sink's buffers hold together.
  const std::string big = random_bytes(32 * 1024 * 1024, 2);
  serve("big.thor", big);
  // Once the file exists, every worker is held for a while: the body keeps arriving
  // while no write can run, so the transfer has to stop reading and go on afterwards.
  std::atomic<bool> hold = true;
  std::atomic<int> held = 0;
  std::thread blocker([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The file appearing marks the transfer as started; the blocker waits up to 10 s for it.
    while (!fs::exists(directory_.path() / "big.thor") &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Four jobs match the four-thread pool, so no worker is left free for writes while `hold` is
    // set.
    for (int i = 0; i < 4; ++i) {
      asio::post(workers_, [&] {
        ++held;
        while (hold) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      });
    }
    // For 300 ms the body keeps arriving with no write possible, forcing the transfer to pause
    // reading.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    hold = false;
  });
  auto downloaded = download({{1, "big.thor"}});
  blocker.join();
  ASSERT_TRUE(downloaded) << downloaded.error().message;
  // All four jobs ran, proving every worker really was occupied.
  EXPECT_EQ(held, 4);
  EXPECT_EQ(test_support::read_file(directory_.path() / "big.thor"), big);
}

TEST_F(DownloadTest, PatchesSharingAFileNameGetAFileEach) {
  serve("same.thor", "content");
  // `./same.thor` names the same file as `same.thor`, and index 3 repeats it again; each must
  // still get its own local file, giving 3 distinct paths.
  auto downloaded = download({{1, "same.thor"}, {2, "./same.thor"}, {3, "same.thor"}});
  ASSERT_TRUE(downloaded) << downloaded.error().message;
  std::set<fs::path> files;
  for (const auto& patch : *downloaded) {
    files.insert(patch.local_file);
    EXPECT_EQ(patch.local_file.parent_path(), directory_.path());
    EXPECT_EQ(test_support::read_file(patch.local_file), "content");
  }
  EXPECT_EQ(files.size(), 3u);
}

TEST_F(DownloadTest, RunsAtMostThirtyTwoTransfersAtOnce) {
  std::mutex mutex;
  std::condition_variable changed;
  int in_flight = 0, most = 0;
  bool released = false;
  // One handler for every name; it echoes the captured name back as the body.
  server_->Get("/patches/(.*)", [&](const httplib::Request& req, httplib::Response& res) {
    std::unique_lock lock(mutex);
    most = std::max(most, ++in_flight);
    // The first 32 wait for each other, so all of them must be in flight together.
    if (in_flight == 32) released = true;
    changed.notify_all();
    changed.wait_for(lock, std::chrono::seconds(10), [&] { return released; });
    --in_flight;
    res.set_content(req.matches[1].str(), "application/octet-stream");
  });
  std::vector<ThorPatchInfo> patches;
  // Forty patches, more than the 32 allowed at once.
  for (std::uint64_t i = 0; i < 40; ++i) patches.push_back({i, fmt::format("{}.thor", i)});

  auto downloaded = download(patches);
  ASSERT_TRUE(downloaded) << downloaded.error().message;
  EXPECT_TRUE(released);
  // Exactly 32 shows the limit was reached and never exceeded.
  EXPECT_EQ(most, 32);
  ASSERT_EQ(downloaded->size(), 40u);
  // The indices 0 to 39 come back in order, even though the transfers finished in no fixed order.
  for (std::uint64_t i = 0; i < 40; ++i) EXPECT_EQ((*downloaded)[i].info.index, i);
}

TEST_F(DownloadTest, FailuresCarryTheirMessages) {
  server_->Get("/patches/missing.thor", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("not here", "text/plain");
  });
  server_->Get("/patches/broken.thor",
               [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
  server_->Get("/patches/cut.thor", [](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(1000, "application/octet-stream",
                             [](std::size_t, std::size_t, httplib::DataSink& sink) {
                               sink.write(std::string(500, 'x').data(), 500);
                               return false;  // the connection drops mid-body
                             });
  });
  serve("fine.thor", "fine");
  // Each failing name is paired with `fine.thor` to show one failure fails the whole step.
  // Messages are compared as prefixes because some end with system error text.
  const std::pair<std::string, std::string> cases[] = {
      {"missing.thor", "Failed to download file 'missing.thor': HTTP 404 from 'local'"},
      {"broken.thor", "Failed to download file 'broken.thor': HTTP 500 from 'local'"},
      {"cut.thor", "Failed to download file 'cut.thor': 'local': "},
      {"../escape.thor",
       "Failed to create download file: The patch file name '../escape.thor' does not name a "
       "file inside the download directory"},
      {"/tmp/absolute.thor",
       "Failed to create download file: The patch file name "
       "'/tmp/absolute.thor' does not name a file inside the download "
       "directory"},
      {"sub/../../escape.thor",
       "Failed to create download file: The patch file name "
       "'sub/../../escape.thor' does not name a file inside the "
       "download directory"},
      {"sub/",
       "Failed to create download file: The patch file name 'sub/' does not name a "
       "file inside the download directory"},
      {"nodir/fine.thor", "Failed to create download file: "},
  };
  for (const auto& [name, message] : cases) {
    auto downloaded = download({{1, "fine.thor"}, {2, name}});
    ASSERT_FALSE(downloaded) << name;
    EXPECT_EQ(downloaded.error().kind, StepError::Kind::Failed);
    EXPECT_TRUE(downloaded.error().message.starts_with(message))
        << name << ": " << downloaded.error().message;
  }
  // Neither escaping name produced a file outside the download directory.
  EXPECT_FALSE(fs::exists(tmp_.path() / "escape.thor"));
  EXPECT_FALSE(fs::exists("/tmp/absolute.thor"));

  // The update's directory gone: the step cannot bring anything to storage there.
  const fs::path moved = tmp_.path() / "moved";
  // With the directory moved away the transfers may proceed, but the final sync of the directory
  // cannot open it. It is moved back before asserting, so later checks and `TearDown` see it.
  fs::rename(directory_.path(), moved);
  auto no_directory = download({{1, "fine.thor"}});
  fs::rename(moved, directory_.path());
  ASSERT_FALSE(no_directory);
  EXPECT_TRUE(no_directory.error().message.starts_with(
      "Failed to sync downloaded files: Cannot open " + directory_.path().string() + ": "))
      << no_directory.error().message;

  // A server that does not answer at all.
  patch_url_ = *Url::parse(testing::unreachable_url("/patches/"));
  auto unreachable = download({{1, "fine.thor"}});
  ASSERT_FALSE(unreachable);
  EXPECT_TRUE(unreachable.error().message.starts_with("Failed to download file 'fine.thor': "))
      << unreachable.error().message;
}

TEST_F(DownloadTest, StalledTransfersFailWithinTheLimits) {
  server_->Get("/patches/silent.thor",
               [this](const httplib::Request&, httplib::Response&) { stall(); });
  server_->Get("/patches/headers.thor", [this](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream",
                                     [this](std::size_t, httplib::DataSink&) {
                                       stall();
                                       return false;
                                     });
  });
  server_->Get("/patches/half.thor", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(1000, "application/octet-stream",
                             [this](std::size_t, std::size_t, httplib::DataSink& sink) {
                               sink.write(std::string(500, 'x').data(), 500);
                               stall();
                               return false;
                             });
  });
  serve("fine.thor", "fine");
  // Short enough for a test; the defaults would take 30 s per case.
  // One attempt: a retry would stall as long again.
  const DownloadSettings settings{.retry = {.attempts = 1},
                                  .http_limits = {.connect_timeout = std::chrono::milliseconds(500),
                                                  .minimum_speed = 1,
                                                  .stall_time = std::chrono::seconds(1)}};
  // The three names stall at different points: before any headers, after headers, and after 500 of
  // 1000 body bytes.
  for (const std::string name : {"silent.thor", "headers.thor", "half.thor"}) {
    auto downloaded = download({{1, "fine.thor"}, {2, name}}, settings);
    ASSERT_FALSE(downloaded) << name;
    EXPECT_EQ(downloaded.error().kind, StepError::Kind::Failed);
    EXPECT_TRUE(
        downloaded.error().message.starts_with(fmt::format("Failed to download file '{}': ", name)))
        << downloaded.error().message;
  }
}

TEST_F(DownloadTest, TheFirstFailureStopsTheOtherTransfers) {
  serve_slowly("slow1.thor");
  serve_slowly("slow2.thor");
  server_->Get("/patches/missing.thor",
               [this](const httplib::Request& req, httplib::Response& res) {
                 // Fail only once the others are under way (the sizes are asked for before).
                 if (req.method != "HEAD") await_count(slow_started_, 2);
                 res.status = 404;
               });
  auto downloaded = download({{1, "slow1.thor"}, {2, "slow2.thor"}, {3, "missing.thor"}});
  ASSERT_FALSE(downloaded);
  // The exact message is that of the first failure, not one caused by aborting the slow transfers.
  EXPECT_EQ(downloaded.error().message,
            "Failed to download file 'missing.thor': HTTP 404 from 'local'");
  // Both slow handlers saw their writes fail, so the step closed their connections rather than
  // leaving them running.
  await_count(slow_dropped_, 2);  // the server saw both connections go
}

TEST_F(DownloadTest, ACommandStopsEveryTransferAtOnce) {
  serve_slowly("slow1.thor");
  serve_slowly("slow2.thor");
  serve_slowly("slow3.thor");
  // Every command stops the step: `CancelUpdate` and `Quit` as a cancellation, any other command
  // as a failure.
  const std::pair<PatcherCommand, StepError> cases[] = {
      {CancelUpdate{}, StepError::canceled()},
      {Quit{}, StepError::canceled()},
      {StartUpdate{}, StepError::failed("Unexpected command received")},
  };
  int round = 0;
  for (const auto& [command, outcome] : cases) {
    ++round;
    std::thread commander([&, command = command] {
      // Round n waits for 3n starts because the counter keeps the earlier rounds' transfers.
      await_count(slow_started_, 3 * round);
      ASSERT_TRUE(queue_.sender.send(command));
    });
    auto downloaded = download({{1, "slow1.thor"}, {2, "slow2.thor"}, {3, "slow3.thor"}});
    commander.join();
    ASSERT_FALSE(downloaded);
    EXPECT_EQ(downloaded.error(), outcome);
    // All three connections of this round must be dropped before the next round starts.
    await_count(slow_dropped_, 3 * round);
  }
}

TEST_F(DownloadTest, ReportsProgressAtMostOncePerSecond) {
  // Sends 600 KiB, pauses 1.2 s, then sends 600 KiB more. The pause crosses the one-second mark
  // exactly once, allowing one report.
  server_->Get("/patches/paced.thor", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider(
        "application/octet-stream", [](std::size_t, httplib::DataSink& sink) {
          const std::string chunk(600 * 1024, 'p');  // more than a write buffer each time
          sink.write(chunk.data(), chunk.size());
          std::this_thread::sleep_for(std::chrono::milliseconds(1200));
          sink.write(chunk.data(), chunk.size());
          sink.done();
          return true;
        });
  });
  serve("quick.thor", "q");
  auto downloaded = download({{1, "paced.thor"}, {2, "quick.thor"}});
  ASSERT_TRUE(downloaded) << downloaded.error().message;
  const auto statuses = status_.statuses();
  // Exactly one status: reports are at most once per second, and none comes before the first
  // second passes.
  ASSERT_EQ(statuses.size(), 1u);
  const auto& report = std::get<patching_status::DownloadInProgress>(statuses[0]);
  EXPECT_EQ(report.downloaded, 1u);  // quick.thor was done by then
  EXPECT_EQ(report.total, 2u);
  EXPECT_GT(report.bytes_per_second, 0u);
  // The rate stays below both chunks together, 1228800 bytes.
  EXPECT_LT(report.bytes_per_second, 2u * 600 * 1024);
  // Everything received since the start, at least the bytes the rate was taken over.
  EXPECT_GE(report.received, report.bytes_per_second);
  // At most both chunks plus the single byte of `quick.thor`.
  EXPECT_LE(report.received, 2u * 600 * 1024 + 1);
}

TEST_F(DownloadTest, TheIntegrityCheckSeesEachWholeFileAndCanRefuseIt) {
  serve("good.thor", "good");
  serve("bad.thor", "bad");
  std::mutex mutex;
  std::vector<std::string> checked;
  DownloadSettings settings = quick_retries(
      {.integrity_check = [&](const fs::path& file, const std::string& name) -> Result<void> {
        std::lock_guard lock(mutex);
        checked.push_back(name);
        if (test_support::read_file(file) != "bad") return {};
        return fail(fmt::format("Archive '{}' is corrupt", name));
      }});
  auto accepted = download({{1, "good.thor"}}, settings);
  ASSERT_TRUE(accepted) << accepted.error().message;
  // `good.thor` passes again here; the step fails only because `bad.thor` is refused.
  auto refused = download({{1, "good.thor"}, {2, "bad.thor"}}, settings);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Archive 'bad.thor' is corrupt");
  std::lock_guard lock(mutex);
  // The refused file was checked once, so a refusal is not retried.
  EXPECT_EQ(std::count(checked.begin(), checked.end(), "bad.thor"), 1);
}

// With a signed patch list each file is hashed as it is written, across many writes
// for a large one; a file that is not the signed one fails and is deleted, and one
// that runs past its signed size is stopped there.
TEST_F(DownloadTest, SignedFilesAreHashedAsWrittenAndOthersDeleted) {
  // 3 × 1048576 + 17 = 3145745 bytes, the signed size in the messages below.
  const std::string big = random_bytes(3 * 1024 * 1024 + 17, 11);
  auto expect = [](std::string_view content) {
    kolvex::Sha256 hasher;
    hasher.update(content);
    return ExpectedContent{content.size(), hasher.finish()};
  };
  std::string changed = big;
  // One bit flipped 2 MiB in, so the size matches and only the hash can tell the files apart.
  changed[2 * 1024 * 1024] ^= 1;
  serve("big.thor", big);
  serve("changed.thor", changed);
  serve("longer.thor", big + "tail");
  // One byte short gives 3145744 bytes against the 3145745 signed.
  serve("shorter.thor", big.substr(0, big.size() - 1));
  const struct {
    const char* name;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"big.thor", nullptr},
      {"changed.thor",
       "Failed to download file 'changed.thor': 'local': Patch file 'changed.thor' does not match "
       "the signed patch list: its "
       "SHA-256 differs"},
      {"longer.thor",
       "Failed to download file 'longer.thor': 'local': Patch file 'longer.thor' does not match "
       "the signed patch list: it is "
       "larger than the 3145745 bytes signed"},
      {"shorter.thor",
       "Failed to download file 'shorter.thor': 'local': Patch file 'shorter.thor' does not match "
       "the signed patch list: "
       "3145744 bytes, 3145745 signed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case is checked against the hash and size of `big`, whatever file the server returns.
    auto downloaded = download({{1, c.name}}, DownloadSettings{.expected_contents = {expect(big)}});
    const auto file = directory_.path() / c.name;
    if (!c.error) {
      ASSERT_TRUE(downloaded) << downloaded.error().message;
      EXPECT_EQ(test_support::read_file(file), big);
      fs::remove(file);
      continue;
    }
    ASSERT_FALSE(downloaded);
    EXPECT_EQ(downloaded.error().message, c.error);
    // A refused file is deleted, not left half-checked in the download directory.
    EXPECT_FALSE(fs::exists(file));
  }
}

// A file that is not the signed one is refused from its mirror alone: the next
// mirror's copy is fetched from its first byte and taken.
TEST_F(DownloadTest, ASignedFileRefusedByOneMirrorComesFromTheNext) {
  const std::string good = random_bytes(300 * 1024, 12);
  std::string bad = good;
  // One flipped byte makes the first mirror's copy fail the signed hash.
  bad[1000] ^= 1;
  serve("one.thor", bad);
  server_->Get("/second/one.thor", [good](const httplib::Request&, httplib::Response& res) {
    res.set_content(good, "application/octet-stream");
  });
  kolvex::Sha256 hasher;
  hasher.update(good);
  auto s =
      step({{1, "one.thor"}},
           quick_retries(DownloadSettings{.expected_contents = {{good.size(), hasher.finish()}}}));
  // Appended after 'local', so this mirror is tried once the first copy is refused.
  s.mirrors.push_back({"second", *Url::parse(server_.url("/second/")), std::nullopt});
  auto downloaded =
      run_within(context_, download_patches_concurrent(std::move(s), queue_.receiver));
  ASSERT_TRUE(downloaded) << downloaded.error().message;
  // The file matches `good` exactly, so no bytes from the refused copy were kept.
  EXPECT_EQ(test_support::read_file(directory_.path() / "one.thor"), good);
}

// A resumed download feeds the bytes already on disk before those it receives.
TEST(ContentCheck, AResumedFileIsHashedFromItsFirstByte) {
  test_support::TempDir dir;
  const std::string content = random_bytes(3 * 1024 * 1024, 5);
  // The partial file holds the first 2 MiB + 3 bytes, as a download would leave on resume.
  test_support::write_file(dir / "part.thor", content.substr(0, 2 * 1024 * 1024 + 3));
  auto file = kolvex::File::open_read(dir / "part.thor");
  ASSERT_TRUE(file);
  kolvex::Sha256 whole;
  whole.update(content);
  const ExpectedContent expected{content.size(), whole.finish()};
  // The same check runs twice, once on intact content and once with the first newly received byte
  // flipped.
  for (const bool damaged : {false, true}) {
    ContentCheck check(expected, "part.thor");
    // Reads the 2097155 bytes already on disk into the hash before any received data.
    ASSERT_TRUE(check.feed_existing(*file, 2 * 1024 * 1024 + 3));
    std::string rest = content.substr(2 * 1024 * 1024 + 3);
    if (damaged) rest[0] ^= 1;
    check.feed(rest);
    // The verdict succeeds only when existing and fed bytes together match the whole-file hash.
    EXPECT_EQ(check.verdict().has_value(), !damaged);
  }
}

TEST(RetryDelay, GrowsToItsCapWithJitterAndHonoursRetryAfterWithinIt) {
  using std::chrono::milliseconds;
  // With these values, retry n waits 1000 ms doubled n−1 times, scaled by the jitter factor and
  // capped at 30000 ms. For example, retry 3 with jitter 0.5 gives 4000 × 0.5 = 2000. Retry 9
  // would give 256000, which is capped. Retry 200 must cap rather than overflow. A Retry-After of
  // 7000 ms is used as given, ignoring jitter, while an hour is cut to the cap.
  const RetryPolicy policy{
      .attempts = 4, .first_delay = milliseconds(1000), .max_delay = milliseconds(30000)};
  const struct {
    unsigned retry;
    double jitter;
    std::optional<milliseconds> retry_after;
    milliseconds delay;
  } cases[] = {
      {1, 1.0, std::nullopt, milliseconds(1000)},
      {2, 1.0, std::nullopt, milliseconds(2000)},
      {3, 0.5, std::nullopt, milliseconds(2000)},
      {9, 1.0, std::nullopt, milliseconds(30000)},
      {200, 1.0, std::nullopt, milliseconds(30000)},
      {1, 0.5, milliseconds(7000), milliseconds(7000)},
      {1, 1.0, milliseconds(3600000), milliseconds(30000)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(retry_delay(policy, c.retry, c.jitter, c.retry_after), c.delay) << c.retry;
  }

  const auto now = std::chrono::system_clock::from_time_t(1445412480);  // 21 Oct 2015 07:28:00
  // Accepts delta-seconds with surrounding spaces, or an HTTP date measured from `now`. A date
  // already past waits 0. Negative or non-numeric text gives `nullopt`.
  const std::pair<const char*, std::optional<milliseconds>> values[] = {
      {"120", milliseconds(120000)},
      {" 5 ", milliseconds(5000)},
      {"Wed, 21 Oct 2015 07:28:10 GMT", milliseconds(10000)},
      {"Wed, 21 Oct 2015 07:27:00 GMT", milliseconds(0)},  // already past
      {"-3", std::nullopt},
      {"soon", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [value, wait] : values) EXPECT_EQ(parse_retry_after(value, now), wait) << value;
}

TEST(TransferRate, RoundsHalfAwayFromZeroAndSaturates) {
  using std::chrono::nanoseconds;
  using std::chrono::seconds;
  // 3 bytes over 2 s is 1.5 per second.
  EXPECT_EQ(transfer_rate(3, seconds(2)), 2u);  // 1.5 rounds up
  // 1000 bytes over 1.5 s is 666.67, rounded to 667.
  EXPECT_EQ(transfer_rate(1000, nanoseconds(1'500'000'000)), 667u);
  EXPECT_EQ(transfer_rate(0, seconds(1)), 0u);
  // The maximum 64-bit value over one nanosecond would overflow; the result saturates at that
  // maximum.
  EXPECT_EQ(transfer_rate(18446744073709551615u, nanoseconds(1)), 18446744073709551615u);
}

}  // namespace
}  // namespace ormlyn::patcher
