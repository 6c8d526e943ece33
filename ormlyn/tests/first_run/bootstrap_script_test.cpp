// The demo service's bootstrap script run by dash, the POSIX shell macOS's /bin/sh
// stands for, against a client archive served on loopback.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <filesystem>
#include <optional>

#include "support/patcher_test_support.hpp"
#include "test_support/eventually.hpp"
#include "test_support/random_bytes.hpp"
#include "test_support/run_program.hpp"

namespace ormlyn::first_run {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::run_program;
using test_support::write_file;

// Fixture for running the bootstrap script. Each test gets its own temporary folder, a packed
// client archive and a loopback server. command() writes the script's input files and returns the
// env-wrapped dash command line. record() logs every request, so a test can check what the script
// fetched and with which Range.
class BootstrapScriptTest : public ::testing::Test {
 protected:
  // The handlers read archive_ when a request arrives, not when they are registered. A test that
  // reassigns archive_ therefore serves the new bytes on its next request.
  BootstrapScriptTest() {
    // A client as the service packs it: its files at the archive's top level.
    const std::string grf = test_support::random_bytes(300000, 7);
    // The nested System/loose.txt lets expect_installed check that subfolders survive unpacking.
    client_files_ = {{"Kavrenor.exe", "#!/bin/sh\n"},
                     {"Kavrenor.cfg", "sealed"},
                     {"data.grf", grf},
                     {"System/loose.txt", "loose"}};
    archive_ = pack(client_files_);
    (*server_)->Get("/client.tar.gz",
                    [this](const httplib::Request& request, httplib::Response& response) {
                      record(request);
                      response.set_content(archive_, "application/gzip");
                    });
    // Sends the first half, then stalls until released (or the client goes away).
    (*server_)->Get("/stalling/client.tar.gz", [this](const httplib::Request& request,
                                                      httplib::Response& response) {
      record(request);
      // The declared length is the whole archive. For a 300100-byte archive, the first call
      // (offset 0) writes 150050 bytes, and the next call starts at offset 150050, which is no
      // longer below half, so it stalls.
      response.set_content_provider(
          archive_.size(), "application/gzip",
          [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            if (offset < archive_.size() / 2) {
              return sink.write(archive_.data() + offset, archive_.size() / 2 - offset);
            }
            // The 20-second cap bounds the wait when the client never hangs up, so this server
            // thread does not block forever.
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (sink.is_writable() && std::chrono::steady_clock::now() < give_up) {
              std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            // Returning false ends the response short of its declared length, so the client sees a
            // cut-off body.
            return false;
          });
    });
    // command() writes client-url and client.sha256 here, so the folder must exist first.
    fs::create_directories(resources_);
  }

  // The pack folder is rebuilt on every call, so files from an earlier pack never end up in a
  // later archive. Running tar with -C and "." puts the files at the archive's top level. EXPECT
  // is used rather than ASSERT because ASSERT cannot be used in a function that returns a value.
  std::string pack(const std::map<std::string, std::string>& files) {
    const auto folder = dir_ / "pack";
    fs::remove_all(folder);
    for (const auto& [name, content] : files) write_file(folder / name, content);
    const auto archive = dir_ / "packed.tar.gz";
    EXPECT_EQ(
        run_program({"tar", "-czf", archive.string(), "-C", folder.string(), "."}).exit_status, 0);
    return read_file(archive);
  }

  // Handlers run on server threads, hence the lock. With no Range header, the entry ends in a bare
  // space, e.g. "GET /client.tar.gz ".
  void record(const httplib::Request& request) {
    std::lock_guard lock(mutex_);
    requests_.push_back(request.method + " " + request.path + " " +
                        request.get_header_value("Range"));
  }
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  // sha256sum prints the 64 hex digits of the digest first, then the file name.
  std::string sha256(const std::string& content) {
    const auto file = dir_ / "to-hash";
    write_file(file, content);
    return run_program({"sha256sum", file.string()}).out.substr(0, 64);
  }

  // The script's command line with its environment; `url` goes to client-url, and
  // the served archive's checksum, unless given, to client.sha256.
  std::vector<std::string> command(const std::string& url,
                                   std::optional<std::string> checksum = std::nullopt) {
    // An empty url writes no client-url. This is how the "no address" case runs the script without
    // one.
    if (!url.empty()) write_file(resources_ / "client-url", url + "\n");
    // The default line follows sha256sum's "<digest>  <name>" layout. An empty checksum writes
    // only a newline.
    write_file(resources_ / "client.sha256",
               checksum.value_or(sha256(archive_) + "  client.tar.gz") + "\n");
    // env -u drops the two variables, so the script sees only the files and the three paths set
    // here, whatever the test's own environment holds.
    return {"env",
            "-u",
            "KAVRENOR_CLIENT_URL",
            "-u",
            "KAVRENOR_CLIENT_SHA256",
            "KAVRENOR_APP_RES=" + resources_.string(),
            "KAVRENOR_DATA=" + data_.string(),
            "KAVRENOR_SETUP_STATUS=" + status_.string(),
            "dash",
            DEMO_BOOTSTRAP_SCRIPT};
  }

  // An ASSERT failure here returns from this helper only; the calling test goes on.
  void expect_installed() {
    for (const auto& [name, content] : client_files_) {
      ASSERT_TRUE(fs::is_regular_file(client_ / name)) << name;
      EXPECT_EQ(read_file(client_ / name), content) << name;
    }
    EXPECT_FALSE(fs::exists(data_ / "client.tar.gz.part"));
    EXPECT_FALSE(fs::exists(data_ / "client.unpacking"));
  }

  std::mutex mutex_;
  std::vector<std::string> requests_;
  std::map<std::string, std::string> client_files_;
  std::string archive_;
  // Members initialise in declaration order, so dir_ must stay above the paths derived from it.
  test_support::TempDir dir_;
  fs::path resources_ = dir_ / "Kavrenor.app" / "Contents" / "Resources";
  fs::path data_ = dir_ / "data";
  fs::path client_ = data_ / "client";
  fs::path status_ = data_ / "logs" / "setup.status";
  // Declared last, so it is destroyed first: the server stops before archive_, requests_ and
  // mutex_, which its handlers use.
  std::optional<patcher::testing::TestServer> server_{std::in_place};
};

// The first run makes exactly one HEAD and one unranged GET. Later runs find the client installed
// and make no request.
TEST_F(BootstrapScriptTest, InstallsTheClientThenOnlyChecksIt) {
  auto first = run_program(command(server_->url("/client.tar.gz")));
  ASSERT_EQ(first.exit_status, 0) << first.err;
  expect_installed();
  std::uint64_t unpacked = 0;
  // 10 + 6 + 300000 + 5 = 300021, the figure the final "extract" status line must carry.
  for (const auto& [name, content] : client_files_) unpacked += content.size();
  EXPECT_EQ(read_file(status_), fmt::format("extract {}\n", unpacked));
  EXPECT_NE(read_file(data_ / "logs" / "bootstrap.log").find("client installed"),
            std::string::npos);
  EXPECT_EQ(requests(), (std::vector<std::string>{"HEAD /client.tar.gz ", "GET /client.tar.gz "}));

  auto later = run_program(command(server_->url("/client.tar.gz")));
  EXPECT_EQ(later.exit_status, 0) << later.err;
  EXPECT_EQ(requests().size(), 2u) << "a later start downloaded again";
}

TEST_F(BootstrapScriptTest, AStoppedDownloadResumesWhereItStopped) {
  const auto out = dir_ / "out";
  const auto err = dir_ / "err";
  // Started in the background, because the stalling route never completes on its own.
  const pid_t script = test_support::start_program(command(server_->url("/stalling/client.tar.gz")),
                                                   out.string(), err.string());
  // Some bytes are down (curl writes in blocks: not necessarily all that was sent).
  const std::string prefix = "download ";
  const std::string suffix = fmt::format(" {}\n", archive_.size());
  std::string reported;
  // This waits for a status line "download N <archive size>" with N above zero, meaning part of
  // the archive is already on disk.
  EXPECT_TRUE(test_support::eventually([&] {
    reported = fs::exists(status_) ? read_file(status_) : "";
    return reported.starts_with(prefix) && reported.ends_with(suffix) &&
           reported != prefix + "0" + suffix;
  })) << reported;
  ::kill(script, SIGTERM);
  EXPECT_NE(test_support::wait_program(script), 0);
  EXPECT_FALSE(fs::exists(client_));
  // The partial file keeps what arrived: more than nothing, but at most the half the stalling
  // route sent.
  const auto kept = fs::file_size(data_ / "client.tar.gz.part");
  EXPECT_GT(kept, 0u);
  EXPECT_LE(kept, archive_.size() / 2);

  // If 40000 bytes were kept, the last request must read "GET /client.tar.gz bytes=40000-".
  auto resumed = run_program(command(server_->url("/client.tar.gz")));
  ASSERT_EQ(resumed.exit_status, 0) << resumed.err;
  expect_installed();
  EXPECT_EQ(requests().back(), fmt::format("GET /client.tar.gz bytes={}-", kept));
}

TEST_F(BootstrapScriptTest, FailuresLeaveNoClient) {
  struct Case {
    const char* name;
    std::function<std::string()> prepare;  // the client's address
    std::string message;
    std::optional<std::string> checksum;  // the served archive's when not set
  };
  // prepare() runs before command() computes the default checksum. In the damaged and incomplete
  // cases, the checksum therefore matches the new bytes, so the failure comes from unpacking or
  // checking contents, not from the checksum.
  const Case cases[] = {
      {"no address", [] { return ""; }, "this launcher was built without the client's address"},
      {"no checksum", [&] { return server_->url("/client.tar.gz"); },
       "no checksum for the client archive", ""},
      {"another archive's checksum", [&] { return server_->url("/client.tar.gz"); },
       "the downloaded archive does not match its checksum", std::string(64, '0')},
      {"missing archive", [&] { return server_->url("/missing.tar.gz"); }, "cannot download"},
      {"damaged archive",
       [&] {
         archive_ = "not a gzip stream";
         return server_->url("/client.tar.gz");
       },
       "the downloaded archive is damaged"},
      {"no Kavrenor.exe",
       [&] {
         archive_ = pack({{"Kavrenor.cfg", "sealed"}});
         return server_->url("/client.tar.gz");
       },
       "the archive lacks Kavrenor.exe or Kavrenor.cfg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, a case with an empty address would find the client-url left by the previous
    // case.
    fs::remove(resources_ / "client-url");
    auto failed = run_program(command(c.prepare(), c.checksum));
    EXPECT_EQ(failed.exit_status, 1);
    EXPECT_NE(failed.err.find(c.message), std::string::npos) << failed.err;
    // The last status says what failed, for the launcher's error box.
    EXPECT_TRUE(read_file(status_).starts_with("error " + c.message)) << read_file(status_);
    EXPECT_FALSE(fs::exists(client_));
    EXPECT_FALSE(fs::exists(data_ / "client.unpacking"));
  }
  // A damaged or mismatched download is not resumed but fetched again.
  EXPECT_FALSE(fs::exists(data_ / "client.tar.gz.part"));
}

}  // namespace
}  // namespace ormlyn::first_run
