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
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <numeric>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "kolvex/sha256.hpp"
#include "kolvex/signing_key.hpp"
#include "kolvex/thor/signed_patch_list.hpp"
#include "patcher/commit_record.hpp"
#include "support/update_fixture.hpp"
#include "test_support/eventually.hpp"
#include "test_support/random_bytes.hpp"
#include "test_support/run_program.hpp"

namespace ormlyn::patcher {
namespace {

namespace fs = std::filesystem;
using test_support::random_bytes;
using test_support::read_file;
using test_support::run_program;
using test_support::run_program_within;
using test_support::write_file;
using testing::Fault;
using testing::PatchHost;
using testing::unreachable_url;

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

// Options that make the tool's waits short: retries after a millisecond, the next
// server asked after 300 ms, a silent server given up after a second.
const std::vector<std::string> quick = {"--retry-delay-ms", "1", "--server-stagger-ms", "300",
                                        "--stall-seconds",  "1"};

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

  // Seals the client's configuration as `name`.cfg, pointing at `servers` (the
  // test's server by default), with `patching` added to its patching section.
  void configure(const std::string& name, const std::vector<PatchServerInfo>& servers,
                 const std::string& patching = "") {
    std::string listed;
    for (const auto& server : servers) {
      listed += fmt::format("    - {{name: {}, plist_url: '{}', patch_url: '{}'}}\n", server.name,
                            server.plist_url, server.patch_url);
    }
    write_file(dir_ / "config.yaml",
               fmt::format("window:\n  title: Test\n  width: 800\n  height: 600\n"
                           "  resizable: false\n  frameless: false\n"
                           "play:\n  path: ./game\n  arguments: []\n"
                           "setup:\n  path: ./setup\n  arguments: []\n"
                           "web:\n  index_url: http://127.0.0.1/\n  patch_servers:\n{}"
                           "client:\n  default_grf_name: data.grf\n"
                           "patching:\n  in_place: true\n  check_integrity: true\n"
                           "  create_grf: true\n{}",
                           listed, patching));
    auto sealed = run_program({tool, "config", "seal", (dir_ / "config.yaml").string(),
                               (client_ / (name + ".cfg")).string()});
    ASSERT_EQ(sealed.exit_status, 0) << sealed.err;
  }
  void configure(const std::string& name, const std::string& plist_url) {
    auto server = host_.server_info();
    server.plist_url = plist_url;
    configure(name, std::vector{server});
  }
  void configure(const std::string& name) { configure(name, std::vector{host_.server_info()}); }

  std::string cache(const std::string& name) const {
    const auto path = client_ / (name + ".dat");
    return fs::exists(path) ? read_file(path) : "";
  }

  // Starts `ormlyn-tool update` on the client with its output going to `out`; the
  // process id, or -1.
  pid_t start_update(const fs::path& out, std::vector<std::string> options = {}) const {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> arguments{tool, "update"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.push_back(client_.string());
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, tool.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? child : -1;
  }
  // Starts an update with `host` pacing its bodies and stops it with Ctrl-C once
  // `host` has sent `bytes`, leaving a partial file in the download folder.
  void interrupt_update(PatchHost& host, std::uint64_t bytes) const {
    host.pace(std::chrono::microseconds(4000));
    const pid_t child = start_update(dir_ / "out", quick);
    ASSERT_GT(child, 0);
    EXPECT_TRUE(eventually([&] { return host.bytes_sent() >= bytes; }));
    ::kill(child, SIGINT);
    wait_for_exit(child);
    host.pace(std::chrono::microseconds(0));
    ASSERT_GT(fs::file_size(client_ / "ormlyn.downloads" / "p1.thor"), 0u);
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
      {"a rate that is none", {tool, "update", "--limit-rate", "fast", client_.string()}, 1, ""},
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

// The patch files published: each one's size and bytes, in list order.
struct Published {
  std::vector<std::uint64_t> sizes;
  std::vector<std::string> contents;
  std::uint64_t total() const {
    return std::accumulate(sizes.begin(), sizes.end(), std::uint64_t{0});
  }
};

// Patches of incompressible files on `host`, listed 1..count. With `key`, the signed
// list of the patches too, its sequence `seed`.
Published publish_large_patches(PatchHost& host, int count, std::size_t size, unsigned seed = 1,
                                const kolvex::SecretKey* key = nullptr) {
  Published published;
  std::string list;
  kolvex::SignedPatchList signed_list{
      seed, std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) +
                std::chrono::days(1)};
  for (int i = 1; i <= count; ++i) {
    const auto name = fmt::format("p{}.thor", i);
    const auto bytes = host.add_patch(
        name, {.files = {{fmt::format("file{}.bin", i), random_bytes(size, seed * 100 + i)}},
               .use_grf_merging = false});
    published.sizes.push_back(bytes.size());
    published.contents.push_back(bytes);
    list += fmt::format("{} {}\n", i, name);
    kolvex::Sha256 hasher;
    hasher.update(bytes);
    signed_list.patches.push_back({std::uint64_t(i), name, bytes.size(), hasher.finish()});
  }
  host.publish(list);
  if (key) host.publish_signed(*kolvex::write_signed_patch_list(signed_list, *key));
  return published;
}

// Ctrl-C or kill -9 at a random moment of the download or of the installation, then
// a second run: it fetches only what the first had not (what the server sent but a
// buffer of the first process still held aside), and the client ends up whole.
TEST_F(UpdateToolTest, AnInterruptedUpdateGoesOnFromItsBytes) {
  constexpr int patches = 3;
  struct Case {
    const char* name;
    int signal;
    bool while_installing;
    std::uint64_t slack_per_file;
    bool signed_list = false;  // a resumed file must match its signed hash from byte 0
  };
  const Case cases[] = {
      {"Ctrl-C while downloading", SIGINT, false, 64 * 1024},
      {"kill -9 while downloading", SIGKILL, false, 512 * 1024},
      {"Ctrl-C while installing", SIGINT, true, 64 * 1024},
      {"kill -9 while installing", SIGKILL, true, 512 * 1024},
      {"kill -9 while downloading a signed update", SIGKILL, false, 512 * 1024, true},
  };
  const auto key = kolvex::SecretKey::generate();
  std::mt19937 random(std::random_device{}());
  unsigned seed = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    configure("ormlyn", {host_.server_info()},
              c.signed_list
                  ? fmt::format("  signing_keys: ['{}']\n", kolvex::to_base64(key.public_key()))
                  : "");
    fs::remove_all(client_ / "ormlyn.downloads");
    fs::remove(client_ / "ormlyn.dat");
    const auto published =
        publish_large_patches(host_, patches, 1024 * 1024, ++seed, c.signed_list ? &key : nullptr);
    const std::uint64_t total = published.total();
    host_.pace(std::chrono::microseconds(c.while_installing ? 0 : 4000));
    const std::uint64_t before = host_.bytes_sent();
    // The moment: a random share of the bytes, or the first patch installed.
    const std::uint64_t at = total * std::uniform_int_distribution<int>(10, 90)(random) / 100;
    const auto out = dir_ / "out";
    const pid_t child = start_update(out, quick);
    ASSERT_GT(child, 0);
    EXPECT_TRUE(eventually([&] {
      if (c.while_installing) return read_file(out).find("Installing(1, ") != std::string::npos;
      return host_.bytes_sent() - before >= at;
    }));
    ::kill(child, c.signal);
    wait_for_exit(child);
    const std::uint64_t first = host_.bytes_sent() - before;
    // What the first run kept: the patches it installed and the bytes it wrote to the
    // download folder. What the server sent beyond that either sat in the process's
    // write buffers, which the slack allows for, or never reached the process: it sat
    // in the socket's buffers, which a busy machine fills.
    std::uint64_t kept = 0;
    const std::string recorded = cache("ormlyn");
    const int installed = recorded.empty() ? 0 : std::stoi(recorded.substr(recorded.find(':') + 1));
    for (int i = 1; i <= patches; ++i) {
      std::error_code absent;
      const auto on_disk =
          fs::file_size(client_ / "ormlyn.downloads" / fmt::format("p{}.thor", i), absent);
      kept += i <= installed ? published.sizes[i - 1] : absent ? 0 : on_disk;
    }

    host_.pace(std::chrono::microseconds(0));
    auto second = run_program({tool, "update", client_.string()});
    EXPECT_EQ(second.exit_status, 0) << second.err << second.out;
    const std::uint64_t again = host_.bytes_sent() - before - first;
    const std::uint64_t missing = total - std::min(kept, total);
    EXPECT_LE(again, missing + patches * c.slack_per_file)
        << "first run " << first << " of " << total << " bytes sent, " << kept << " kept";
    EXPECT_EQ(cache("ormlyn"), fmt::format(R"({{"last_patch_index":{}}})", patches));
    for (int i = 1; i <= patches; ++i) {
      EXPECT_EQ(read_file(client_ / fmt::format("file{}.bin", i)),
                random_bytes(1024 * 1024, seed * 100 + i));
    }
    EXPECT_FALSE(fs::exists(client_ / "ormlyn.downloads")) << "the installed files stay";
  }
}

// Many small patches into two archives and the client folder: the installation gathers
// the patches into one archive in batches, which a change of archive and a patch of
// loose files end. Killed with SIGKILL at random moments of the installation, an update
// leaves each archive as the patches the cache names make it, once the commit record it
// may leave is settled as the next update does first: the cache is never behind the
// archives nor ahead of them. The next update then installs the rest, every entry as
// published.
TEST_F(UpdateToolTest, AKilledBatchOfPatchesLeavesTheArchivesAsTheCacheSays) {
  using grf_patch_fixture::Contents;
  constexpr int patches = 60;
  constexpr int kills = 8;
  std::mt19937_64 random(20261214);
  auto content = [&](std::size_t size) { return random_bytes(size, unsigned(random())); };
  // What the client holds after the first n patches, for every n.
  struct State {
    Contents data;
    Contents extra;
  };
  // The one patch of loose files; it ends a batch.
  constexpr std::size_t loose = 30;
  std::vector<State> states(1);
  for (int i = 0; i < 400; ++i) {
    states[0].data[fmt::format("data\\{}.bin", i)] = content(2000 + random() % 8000);
  }
  std::string list;
  for (int i = 1; i <= patches; ++i) {
    State next = states.back();
    grf_patch_fixture::Patch patch;
    if (i == loose) {
      patch.use_grf_merging = false;
      patch.files["loose.txt"] = "loose";
    } else {
      const bool extra = i >= 15 && i < 25;
      if (extra) patch.target_grf_name = "extra.grf";
      Contents& files = extra ? next.extra : next.data;
      for (int change = 1 + random() % 6; change > 0; --change) {
        auto name = fmt::format("data\\{}.bin", random() % (extra ? 50 : 450));
        if (patch.files.contains(name) || std::ranges::count(patch.removals, name)) continue;
        if (random() % 4 == 0) {
          patch.removals.push_back(name);
          files.erase(name);
        } else {
          files[name] = patch.files[name] = content(2000 + random() % 16000);
        }
      }
    }
    states.push_back(std::move(next));
    host_.add_patch(fmt::format("p{}.thor", i), patch);
    list += fmt::format("{} p{}.thor\n", i, i);
  }
  host_.publish(list);
  const auto pristine = dir_ / "pristine.grf";
  grf_patch_fixture::write_grf(pristine, states[0].data);

  auto restore = [&] {
    for (const auto& entry : fs::directory_iterator(client_)) {
      if (entry.path().extension() != ".cfg") fs::remove_all(entry.path());
    }
    fs::copy_file(pristine, client_ / "data.grf");
  };
  auto archive = [&](const char* name) {
    // Created empty before its first batch, which a kill may then stop.
    return fs::exists(client_ / name) ? grf_patch_fixture::grf_contents(client_ / name)
                                      : Contents{};
  };
  // Whether the client is as the first `n` patches make it. The patch of loose files
  // is recorded after it is installed, so it may be there when the cache names the one
  // before it.
  auto holds_first = [&](std::size_t n) -> ::testing::AssertionResult {
    if (archive("data.grf") != states[n].data) return ::testing::AssertionFailure() << "data.grf";
    if (archive("extra.grf") != states[n].extra)
      return ::testing::AssertionFailure() << "extra.grf";
    const bool there = fs::exists(client_ / "loose.txt");
    if (there != (n >= loose) && !(there && n + 1 == loose)) {
      return ::testing::AssertionFailure() << "loose.txt";
    }
    return ::testing::AssertionSuccess();
  };
  auto installing = [&](const fs::path& out) {
    return eventually([&] { return read_file(out).find("Installing(0, ") != std::string::npos; });
  };

  for (bool in_place : {true, false}) {
    SCOPED_TRACE(in_place ? "in place" : "rebuild");
    configure("ormlyn");
    if (!in_place) {
      auto yaml = read_file(dir_ / "config.yaml");
      yaml.replace(yaml.find("in_place: true"), 14, "in_place: false");
      write_file(dir_ / "config.yaml", yaml);
      ASSERT_EQ(run_program({tool, "config", "seal", (dir_ / "config.yaml").string(),
                             (client_ / "ormlyn.cfg").string()})
                    .exit_status,
                0);
    }
    const auto out = dir_ / "out";
    restore();
    const pid_t whole = start_update(out);
    ASSERT_TRUE(installing(out));
    const auto began = std::chrono::steady_clock::now();
    wait_for_exit(whole);
    const auto duration = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - began);
    ASSERT_TRUE(holds_first(patches));

    std::uniform_int_distribution<std::int64_t> delay(0, duration.count());
    for (int kill = 0; kill < kills; ++kill) {
      restore();
      const pid_t child = start_update(out);
      ASSERT_TRUE(installing(out));
      const auto wait = std::chrono::microseconds(delay(random));
      std::this_thread::sleep_for(wait);
      ::kill(child, SIGKILL);
      wait_for_exit(child);
      SCOPED_TRACE(fmt::format("killed {} us into the installation", wait.count()));

      const bool committing = fs::exists(client_ / "ormlyn.dat.commit");
      ASSERT_TRUE(settle_commit_record(client_ / "ormlyn.dat"));
      const std::string recorded = cache("ormlyn");
      const std::size_t installed =
          recorded.empty() ? 0 : std::stoul(recorded.substr(recorded.find(':') + 1));
      EXPECT_TRUE(holds_first(installed)) << "the cache names patch " << installed;
      std::printf("killed %lld us into the installation%s: %zu of %d patches installed\n",
                  static_cast<long long>(wait.count()), committing ? " while committing" : "",
                  installed, patches);

      auto next = run_program({tool, "update", client_.string()});
      ASSERT_EQ(next.exit_status, 0) << next.err << next.out;
      EXPECT_TRUE(holds_first(patches));
      EXPECT_EQ(cache("ormlyn"), fmt::format(R"({{"last_patch_index":{}}})", patches));
      EXPECT_FALSE(fs::exists(client_ / "ormlyn.dat.commit"));
      EXPECT_FALSE(fs::exists(client_ / "ormlyn.downloads"));
    }
  }
}

// A batch that fails leaves its archive as it was, and the patches before the one that
// fails are installed and recorded all the same, however the batches fall: a damaged
// patch is refused before its batch is written; an archive that cannot be updated fails
// the batch as a whole, which is then installed one patch at a time up to the failing
// one. The failing patch's file is removed, to be fetched again.
TEST_F(UpdateToolTest, AFailedBatchKeepsThePatchesBeforeTheFailingOne) {
  using grf_patch_fixture::Patch;
  // A version 1.3 archive: its table cannot be written back.
  const std::string version_one = std::string("Master of Magic\0", 16) + std::string(14, '\1') +
                                  std::string("\0\0\0\0\0\0\0\0\7\0\0\0\3\1\0\0", 16);
  struct Case {
    const char* name;
    std::size_t failing;  // 1-based
  };
  const Case cases[] = {{"a damaged patch", 3}, {"an archive that cannot be updated", 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    configure("ormlyn");
    for (const auto& entry : fs::directory_iterator(client_)) {
      if (entry.path().extension() != ".cfg") fs::remove_all(entry.path());
    }
    grf_patch_fixture::write_grf(client_ / "data.grf", {{"a.txt", "old"}});
    write_file(client_ / "old.grf", version_one);
    std::string list;
    for (std::size_t i = 1; i <= 6; ++i) {
      const auto name = fmt::format("p{}.thor", i);
      list += fmt::format("{} {}\n", i, name);
      if (i == 3 && c.failing == 3) {
        host_.add(name, grf_patch_fixture::raw_patch(
                            true, {{.name = "b.txt", .stored = "not zlib", .size = 3}}));
        continue;
      }
      Patch patch{.files = {{"a.txt", fmt::format("from {}", i)}}};
      if (i >= 4 && i <= 5 && c.failing == 4) patch.target_grf_name = "old.grf";
      host_.add_patch(name, patch);
    }
    host_.publish(list);
    auto run = run_program({tool, "update", client_.string()});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_NE(run.out.find(fmt::format("Failed to apply patch 'p{}.thor'", c.failing)),
              std::string::npos)
        << run.out;
    EXPECT_EQ(cache("ormlyn"), fmt::format(R"({{"last_patch_index":{}}})", c.failing - 1));
    EXPECT_EQ(grf_patch_fixture::grf_contents(client_ / "data.grf"),
              (grf_patch_fixture::Contents{{"a.txt", fmt::format("from {}", c.failing - 1)}}));
    EXPECT_EQ(read_file(client_ / "old.grf"), version_one);
    EXPECT_FALSE(fs::exists(client_ / "ormlyn.downloads" / fmt::format("p{}.thor", c.failing)));
    EXPECT_FALSE(fs::exists(client_ / "ormlyn.dat.commit"));
  }
}

// A file that changed on the server since the first run is fetched again whole,
// never continued with bytes of the new version (If-Range). So is a file the server
// answers with another range than the one asked for.
TEST_F(UpdateToolTest, AFileChangedOnTheServerStartsOver) {
  configure("ormlyn");
  publish_large_patches(host_, 1, 1024 * 1024, 7);
  interrupt_update(host_, 256 * 1024);
  // The version is kept with the file, not in a file of its own.
  char version[64] = {};
  EXPECT_EQ(::getxattr((client_ / "ormlyn.downloads" / "p1.thor").c_str(), "user.ormlyn.validator",
                       version, sizeof version),
            4);
  EXPECT_EQ(std::string(version), "\"v1\"");
  EXPECT_FALSE(fs::exists(client_ / "ormlyn.downloads" / "p1.thor.validator"));

  host_.pace(std::chrono::microseconds(0));
  const std::uint64_t total =
      publish_large_patches(host_, 1, 1024 * 1024, 8).total();  // new content
  // A link planted in the folder is removed, never written through.
  write_file(dir_ / "outside", "keep");
  fs::remove(client_ / "ormlyn.downloads" / "p1.thor.validator");
  fs::create_symlink(dir_ / "outside", client_ / "ormlyn.downloads" / "p1.thor.validator");
  const std::uint64_t before = host_.bytes_sent();
  auto second = run_program({tool, "update", client_.string()});
  EXPECT_EQ(second.exit_status, 0) << second.err << second.out;
  EXPECT_EQ(host_.bytes_sent() - before, total) << "fetched whole";
  EXPECT_EQ(read_file(client_ / "file1.bin"), random_bytes(1024 * 1024, 801));
  EXPECT_EQ(read_file(dir_ / "outside"), "keep");
}

// Files in the download folder that are not a start of the version the server has
// now, with servers that do not keep to If-Range: the client installs the current
// version exactly, and a file that cannot be installed is not kept to fail again.
TEST_F(UpdateToolTest, AFileOfAnotherVersionIsNeverInstalledOrKept) {
  constexpr std::size_t size = 1024 * 1024;
  const auto downloads = client_ / "ormlyn.downloads";
  struct Case {
    const char* name;
    // Prepares the folder and the host, which has published the first version.
    std::function<void(PatchHost&, const Published& first)> prepare;
    bool second_version = true;  // the host then publishes another version of the same size
    bool first_run_fails = false;
  };
  const Case cases[] = {
      {"a resume answered with another version's bytes",
       [&](PatchHost& host, const Published&) {
         interrupt_update(host, 256 * 1024);
         host.ignore_if_range(true);
       }},
      {"a whole earlier version answered 416",
       [&](PatchHost& host, const Published& first) {
         fs::create_directories(downloads);
         write_file(downloads / "p1.thor", first.contents[0]);
         write_file(downloads / "p1.thor.validator", "\"v1\"");
         host.ignore_if_range(true);
         host.inject("p1.thor", {.kind = Fault::Kind::Unsatisfiable});
       }},
      {"a damaged copy of the current version",
       [&](PatchHost&, const Published& first) {
         fs::create_directories(downloads);
         write_file(downloads / "p1.thor", std::string(first.sizes[0], 'x'));
         write_file(downloads / "p1.thor.validator", "\"v1\"");
       },
       false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PatchHost host;
    configure("ormlyn", {host.server_info()});
    fs::remove_all(downloads);
    fs::remove(client_ / "ormlyn.dat");
    const auto first = publish_large_patches(host, 1, size, 51);
    c.prepare(host, first);
    unsigned seed = 51;
    if (c.second_version) {
      seed = 52;
      ASSERT_EQ(publish_large_patches(host, 1, size, seed).sizes, first.sizes);
    }
    if (c.first_run_fails) {
      auto failed = run_program({tool, "update", client_.string()});
      EXPECT_EQ(failed.exit_status, 1) << failed.out;
      EXPECT_FALSE(fs::exists(downloads / "p1.thor")) << "kept to fail again";
    }
    auto run = run_program({tool, "update", client_.string()});
    EXPECT_EQ(run.exit_status, 0) << run.err << run.out;
    EXPECT_EQ(read_file(client_ / "file1.bin"), random_bytes(size, seed * 100 + 1));
  }
}

// What is found in the download folder is never followed out of it: a patch file
// that is a hard link to a file elsewhere is neither continued nor cut, a validator
// that is a link is not read, and one that would end its header line is not sent.
TEST_F(UpdateToolTest, TheDownloadFolderIsNeverFollowedOutOfIt) {
  constexpr std::size_t size = 256 * 1024;
  const auto downloads = client_ / "ormlyn.downloads";
  const auto outside = dir_ / "outside";
  struct Case {
    const char* name;
    std::function<void(const std::string& half)> prepare;
  };
  const Case cases[] = {
      {"a partial file hard-linked to a file outside",
       [&](const std::string& half) {
         write_file(outside, half);
         fs::create_hard_link(outside, downloads / "p1.thor");
         write_file(downloads / "p1.thor.validator", "\"v1\"");
       }},
      {"a hard-linked file without a validator",
       [&](const std::string& half) {
         write_file(outside, half);
         fs::create_hard_link(outside, downloads / "p1.thor");
       }},
      {"a validator that is a symbolic link",
       [&](const std::string& half) {
         write_file(outside, "\"top-secret\"");
         write_file(downloads / "p1.thor", half);
         fs::create_symlink(outside, downloads / "p1.thor.validator");
       }},
      {"a validator holding a line break",
       [&](const std::string& half) {
         write_file(outside, "keep");
         write_file(downloads / "p1.thor", half);
         write_file(downloads / "p1.thor.validator", "\"v1\"\r\nX-Injected: yes");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PatchHost host;
    configure("ormlyn", {host.server_info()});
    fs::remove_all(downloads);
    fs::remove(client_ / "ormlyn.dat");
    const auto published = publish_large_patches(host, 1, size, 61);
    fs::create_directories(downloads);
    c.prepare(published.contents[0].substr(0, published.sizes[0] / 2));
    const std::string before = read_file(outside);
    auto run = run_program({tool, "update", client_.string()});
    EXPECT_EQ(run.exit_status, 0) << run.err << run.out;
    EXPECT_EQ(read_file(client_ / "file1.bin"), random_bytes(size, 6101));
    EXPECT_EQ(read_file(outside), before);
    for (const auto& sent : host.if_ranges()) EXPECT_EQ(sent.find("secret"), std::string::npos);
    EXPECT_FALSE(host.header_names().contains("X-Injected"));
    fs::remove(outside);
  }
}

// A body that comes without a length may take only half of the download folder's
// room: an endless one ends the update without filling the disk, and goes. The folder
// is a small file system of its own, mounted in a namespace of the tool's.
TEST_F(UpdateToolTest, AnEndlessBodyCannotFillTheDisk) {
  configure("ormlyn");
  host_.publish("1 p1.thor\n");
  host_.add_endless("p1.thor", 512 * 1024);
  const auto downloads = client_ / "ormlyn.downloads";
  fs::create_directories(downloads);
  const std::string command = fmt::format(
      "mount -t tmpfs -o size=8m tmpfs '{}' || exit 97; exec '{}' update --retry-delay-ms 1 '{}'",
      downloads.string(), tool, client_.string());
  auto run = run_program_within({"unshare", "-rm", "sh", "-c", command}, std::chrono::seconds(20));
  if (run.exit_status == 97) GTEST_SKIP() << "no mount namespace here: " << run.err;
  EXPECT_EQ(run.exit_status, 1) << run.err;
  EXPECT_NE(run.out.find("Failed to download patches: Not enough free space in " +
                         downloads.string() + ": the update needs "),
            std::string::npos)
      << run.out;
  EXPECT_LT(host_.bytes_sent(), 16u << 20);
}

// Mirrors that all ask for time (503 with Retry-After) get it: each is asked again
// only once its time has passed, also while the others are failing.
TEST_F(UpdateToolTest, RetryAfterHoldsForEachMirrorAcrossFailovers) {
  PatchHost second, third;
  configure("ormlyn",
            {host_.server_info("first"), second.server_info("second"), third.server_info("third")});
  for (PatchHost* host : {&host_, &second, &third}) {
    publish_large_patches(*host, 1, 1024, 71);
    for (int i = 0; i < 2; ++i) {
      host->inject("p1.thor", {.kind = Fault::Kind::Status, .status = 503, .retry_after = "1"});
    }
  }
  auto run = run_program_within(
      {tool, "update", "--retry-delay-ms", "400", "--server-stagger-ms", "300", client_.string()},
      std::chrono::seconds(20));
  EXPECT_EQ(run.exit_status, 0) << run.out;
  for (PatchHost* host : {&host_, &second, &third}) {
    const auto times = host->request_times("p1.thor");
    for (std::size_t i = 1; i < times.size(); ++i) {
      EXPECT_GE(times[i] - times[i - 1], std::chrono::milliseconds(900));
    }
  }
}

// A list that fails once (the unsigned one, or the signed one) is asked for again.
TEST_F(UpdateToolTest, AListThatFailsOnceIsAskedAgain) {
  const auto key = kolvex::SecretKey::generate();
  for (const bool signed_list : {false, true}) {
    SCOPED_TRACE(signed_list ? "signed" : "unsigned");
    configure("ormlyn", {host_.server_info()},
              signed_list
                  ? fmt::format("  signing_keys: ['{}']\n", kolvex::to_base64(key.public_key()))
                  : "");
    fs::remove(client_ / "ormlyn.dat");
    publish_large_patches(host_, 1, 1024, 81, signed_list ? &key : nullptr);
    host_.inject_list({.kind = Fault::Kind::Status, .status = 500});
    auto run = run_program({tool, "update", "--retry-delay-ms", "1", client_.string()});
    EXPECT_EQ(run.exit_status, 0) << run.out;
    EXPECT_EQ(cache("ormlyn"), R"({"last_patch_index":1})");
  }
}

// Transient faults (one and several times, fewer than the attempts a mirror gets)
// are retried; other answers, or more faults than attempts, fail with what the
// server answered.
TEST_F(UpdateToolTest, TransientFaultsAreRetried) {
  struct Case {
    const char* name;
    std::vector<Fault> faults;
    std::string error;  // empty: the update succeeds
  };
  const auto status = [](int code, std::string retry_after = "") {
    return Fault{.kind = Fault::Kind::Status, .status = code, .retry_after = retry_after};
  };
  const Fault cut{.kind = Fault::Kind::Cut, .after = 20000};
  // A stall is noticed a second after the speed drops, which is several seconds
  // after a burst of data: this one sends nothing after its head.
  const Fault freeze{.kind = Fault::Kind::Freeze, .after = 0};
  const std::vector<Case> cases = {
      {"503 once", {status(503)}, ""},
      {"503 three times", {status(503), status(503), status(503)}, ""},
      {"408", {status(408)}, ""},
      {"429 with a long Retry-After", {status(429, "3600")}, ""},
      {"500", {status(500)}, ""},
      {"502 with a date", {status(502, "Wed, 21 Oct 2015 07:28:00 GMT")}, ""},
      {"504", {status(504)}, ""},
      {"a reset", {cut}, ""},
      {"resets three times", {cut, cut, cut}, ""},
      {"a freeze", {freeze}, ""},
      {"503 more often than the attempts",
       {status(503), status(503), status(503), status(503)},
       "Failed to download file 'p1.thor': HTTP 503 from 'local'"},
      {"403", {status(403)}, "Failed to download file 'p1.thor': HTTP 403 from 'local'"},
  };
  configure("ormlyn");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(client_ / "ormlyn.dat");
    fs::remove_all(client_ / "ormlyn.downloads");
    publish_large_patches(host_, 2, 100 * 1024);
    for (const auto& fault : c.faults) host_.inject("p1.thor", fault);
    const int requests = host_.patch_requests();
    auto run = run_program_within(
        {tool, "update", "--retry-delay-ms", "1", "--stall-seconds", "1", client_.string()},
        std::chrono::seconds(20));
    if (c.error.empty()) {
      EXPECT_EQ(run.exit_status, 0) << run.out;
      EXPECT_EQ(cache("ormlyn"), R"({"last_patch_index":2})");
      EXPECT_EQ(host_.patch_requests() - requests, 2 + static_cast<int>(c.faults.size()));
    } else {
      EXPECT_EQ(run.exit_status, 1);
      EXPECT_NE(run.out.find("Failed to download patches: " + c.error + "\")"), std::string::npos)
          << run.out;
    }
  }
  EXPECT_TRUE(host_.last_user_agent().starts_with("ormlyn/")) << host_.last_user_agent();
}

// The preferred mirror fails in the middle of the update in each way a mirror fails;
// the second one, healthy, serves what is missing, and only that.
TEST_F(UpdateToolTest, AFailingMirrorHandsOverToTheNext) {
  constexpr int patches = 3;
  constexpr std::size_t size = 512 * 1024;
  struct Case {
    const char* name;
    std::function<void(PatchHost&, std::uint64_t total)> fail;
  };
  const Fault cut{.kind = Fault::Kind::Cut, .after = 100 * 1024};
  const Case cases[] = {
      {"stops at 40 %",
       [](PatchHost& host, std::uint64_t total) { host.stop_after(total * 2 / 5); }},
      {"freezes",
       [](PatchHost& host, std::uint64_t) {
         for (int i = 0; i < 8; ++i) host.inject("p2.thor", {.kind = Fault::Kind::Freeze});
       }},
      {"resets two patches every time",
       [&](PatchHost& host, std::uint64_t) {
         for (int i = 0; i < 8; ++i) {
           host.inject("p1.thor", cut);
           host.inject("p3.thor", cut);
         }
       }},
      {"answers 404 for one patch",
       [](PatchHost& host, std::uint64_t) {
         host.inject("p2.thor", {.kind = Fault::Kind::Status, .status = 404});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PatchHost preferred, second;
    configure("ormlyn", {preferred.server_info("preferred"), second.server_info("second")});
    fs::remove(client_ / "ormlyn.dat");
    fs::remove_all(client_ / "ormlyn.downloads");
    const std::uint64_t total = publish_large_patches(preferred, patches, size, 3).total();
    publish_large_patches(second, patches, size, 3);
    c.fail(preferred, total);
    auto run = run_program_within(
        {tool, "update", "--retry-delay-ms", "1", "--stall-seconds", "1", client_.string()},
        std::chrono::seconds(20));
    EXPECT_EQ(run.exit_status, 0) << run.out;
    EXPECT_EQ(cache("ormlyn"), fmt::format(R"({{"last_patch_index":{}}})", patches));
    for (int i = 1; i <= patches; ++i) {
      EXPECT_EQ(read_file(client_ / fmt::format("file{}.bin", i)), random_bytes(size, 300 + i));
    }
    EXPECT_GT(second.bytes_sent(), 0u);
    EXPECT_LE(preferred.bytes_sent() + second.bytes_sent(), total + patches * 64 * 1024)
        << "preferred " << preferred.bytes_sent() << ", second " << second.bytes_sent();
  }
}

// A patch that every mirror fails fails the update, naming each mirror's answer.
TEST_F(UpdateToolTest, APatchNoMirrorServesNamesEachOne) {
  PatchHost second;
  configure("ormlyn", {host_.server_info("first"), second.server_info("second")});
  publish_large_patches(host_, 2, 1024);
  publish_large_patches(second, 2, 1024);
  for (int i = 0; i < 4; ++i) host_.inject("p2.thor", {.kind = Fault::Kind::Status, .status = 503});
  second.inject("p2.thor", {.kind = Fault::Kind::Status, .status = 404});
  auto run = run_program({tool, "update", "--retry-delay-ms", "1", client_.string()});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_NE(run.out.find("Failed to download patches: Failed to download file 'p2.thor': HTTP 503 "
                         "from 'first'; HTTP 404 from 'second'\")"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(cache("ormlyn"), "");
}

// Lists that cannot be trusted: a captive portal's page in place of every list, and
// a mirror whose list is behind the patches the client has applied.
TEST_F(UpdateToolTest, ListsThatAreNotTheServersAreNotUsed) {
  // Every address answers with the portal's login page.
  host_.publish(
      "<!DOCTYPE html>\n<html><body>\n<form>Log in to use the network</form>\n"
      "</body></html>\n",
      "text/html");
  configure("ormlyn");
  auto portal = run_program({tool, "update", client_.string()});
  EXPECT_EQ(portal.exit_status, 1);
  EXPECT_NE(portal.out.find("None of the patch servers are available at the moment: 'local': "
                            "Failed to retrieve the patch list: The answer from " +
                            host_.server_info().plist_url + " holds no patch record"),
            std::string::npos)
      << portal.out;

  // The preferred mirror's list ends at 2 while the client has applied 3.
  PatchHost current;
  publish_large_patches(host_, 2, 1024, 5);
  publish_large_patches(current, 4, 1024, 5);
  configure("ormlyn", {host_.server_info("lagging"), current.server_info("current")});
  write_file(client_ / "ormlyn.dat", R"({"last_patch_index":3})");
  const std::uint64_t lagging_before = host_.bytes_sent();
  auto updated = run_program({tool, "update", "--server-stagger-ms", "300", client_.string()});
  EXPECT_EQ(updated.exit_status, 0) << updated.out;
  EXPECT_EQ(without_progress(updated.out),
            "patchingStatusDownloading(0, 1, 0)\npatchingStatusInstalling(0, 1)\n"
            "patchingStatusInstalling(1, 1)\npatchingStatusReady()\n");
  EXPECT_EQ(cache("ormlyn"), R"({"last_patch_index":4})");
  EXPECT_EQ(host_.bytes_sent(), lagging_before);
  EXPECT_FALSE(fs::exists(client_ / "file1.bin")) << "an applied patch was applied again";

  // No list holds the client's last patch: a renumbered list applies whole.
  write_file(client_ / "ormlyn.dat", R"({"last_patch_index":9})");
  auto renumbered = run_program({tool, "update", "--server-stagger-ms", "300", client_.string()});
  EXPECT_EQ(renumbered.exit_status, 0) << renumbered.out;
  EXPECT_EQ(cache("ormlyn"), R"({"last_patch_index":2})");
  EXPECT_TRUE(fs::exists(client_ / "file1.bin"));
}

// A patch larger than the disk can hold fails the update before a byte of it is
// written, saying how much is needed and how much is free.
TEST_F(UpdateToolTest, AnUpdateTheDiskCannotHoldFailsBeforeDownloading) {
  configure("ormlyn");
  publish_large_patches(host_, 2, 1024);
  host_.announce("p2.thor", 1'000'000'000'000'000);  // a petabyte
  auto run = run_program({tool, "update", client_.string()});
  EXPECT_EQ(run.exit_status, 1);
  const std::string expected = "Failed to download patches: Not enough free space in " +
                               (client_ / "ormlyn.downloads").string() +
                               ": the update needs 100000000";
  EXPECT_NE(run.out.find(expected), std::string::npos) << run.out;
  EXPECT_TRUE(run.out.ends_with(" MB are free\")\n")) << run.out;
  std::error_code absent;
  EXPECT_EQ(fs::file_size(client_ / "ormlyn.downloads" / "p2.thor", absent), 0u)
      << "nothing of it is written";
}

// A proxy that forwards requests for one made-up host to the patch server: that
// server is reachable only through it.
class ForwardingProxy {
 public:
  explicit ForwardingProxy(std::string target) : target_(std::move(target)) {
    server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      const std::string prefix = "http://patches.invalid";
      if (!req.target.starts_with(prefix)) {
        res.status = 400;
        return;
      }
      ++forwarded_;
      httplib::Client upstream(target_);
      httplib::Headers headers;
      for (const char* name : {"Range", "If-Range", "User-Agent"}) {
        if (req.has_header(name)) headers.emplace(name, req.get_header_value(name));
      }
      auto answer = upstream.Get(req.target.substr(prefix.size()), headers);
      if (!answer) {
        res.status = 502;
        return;
      }
      res.status = answer->status;
      for (const char* name : {"ETag", "Content-Range", "Content-Type"}) {
        if (answer->has_header(name)) res.set_header(name, answer->get_header_value(name));
      }
      res.body = answer->body;
    });
  }
  int forwarded() const { return forwarded_; }
  std::string url() const { return server_.url(""); }

 private:
  std::string target_;
  std::atomic<int> forwarded_ = 0;
  testing::TestServer server_;
};

TEST_F(UpdateToolTest, AServerReachableOnlyThroughTheProxyIsReached) {
  host_.add_patch("one.thor", {.files = {{"one.txt", "1"}}, .use_grf_merging = false});
  host_.publish("1 one.thor\n");
  const std::string origin = host_.server_info().plist_url;
  ForwardingProxy proxy(origin.substr(0, origin.find("/plist.txt")));
  configure("ormlyn",
            {{"proxied", "http://patches.invalid/plist.txt", "http://patches.invalid/patches/"}});
  ::setenv("http_proxy", proxy.url().c_str(), 1);
  auto run = run_program({tool, "update", client_.string()});
  ::unsetenv("http_proxy");
  EXPECT_EQ(run.exit_status, 0) << run.out;
  EXPECT_EQ(read_file(client_ / "one.txt"), "1");
  EXPECT_GE(proxy.forwarded(), 3);  // list, HEAD, patch

  // A proxy that cannot be reached is named as such, not taken for the server.
  const auto refused = unreachable_url("/");
  ::setenv("http_proxy", refused.c_str(), 1);
  auto unreached = run_program({tool, "update", "--retry-delay-ms", "1", client_.string()});
  ::unsetenv("http_proxy");
  EXPECT_EQ(unreached.exit_status, 1);
  EXPECT_NE(unreached.out.find("cannot reach the proxy " + refused), std::string::npos)
      << unreached.out;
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
