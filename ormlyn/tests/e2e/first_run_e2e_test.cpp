// The client installation of a bundled launcher, end to end: a bundle tree built by
// the test (a copy of the real launcher and a bootstrap script written here), a home
// folder of the test's own, the real progress window under the tests' display, and
// the launcher page on loopback, whose "play" starts a recording stand-in for the
// game: where and with which variables start-up went on is what the game recorded.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <filesystem>
#include <map>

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
using test_support::run_program_within;
using test_support::write_file;

const std::string progress_title = "Kavrenor";
const std::string launcher_title = "Kavrenor test launcher";
const std::vector<std::string> bundle_variables{"KAVRENOR_APP_RES", "KAVRENOR_DATA",
                                                "KAVRENOR_SETUP_STATUS"};

// What the stand-in game recorded about its start.
struct GameStart {
  fs::path directory;
  std::map<std::string, std::string> variables;
};

// Puts a variable back as it was when the test began.
class SavedVariable {
 public:
  explicit SavedVariable(const char* name) : name_(name) {
    if (const char* value = std::getenv(name)) value_ = value;
  }
  ~SavedVariable() { value_ ? ::setenv(name_, value_->c_str(), 1) : ::unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> value_;
};

class FirstRunTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { display_ = new XDisplay(); }
  static void TearDownTestSuite() {
    delete display_;
    display_ = nullptr;
  }

  void SetUp() override {
    fs::create_directories(program_.parent_path());
    fs::copy_file(launcher, program_);
    fs::permissions(program_, fs::perms::owner_all);
    fs::create_directories(resources_);
    fs::create_directories(home_);
    ::setenv("HOME", home_.c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
    for (const auto& name : bundle_variables) ::unsetenv(name.c_str());
    ::setenv("KAVRENOR_TEST_RECORD", record_.c_str(), 1);
    ::setenv("KAVRENOR_TEST_RECORD_ENV",
             fmt::format("{}", fmt::join(bundle_variables, ",")).c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("KAVRENOR_TEST_RECORD");
    ::unsetenv("KAVRENOR_TEST_RECORD_ENV");
  }

  // The bundle's bootstrap script; `$runs` is a file it may append to.
  void write_script(const std::string& body) {
    write_file(resources_ / "bootstrap.sh",
               fmt::format("set -eu\nruns='{}'\n{}", (root_ / "runs").string(), body));
  }

  // A client in `folder`: its marker, the stand-in game and the sealed configuration.
  void install_client(const fs::path& folder) {
    fs::create_directories(folder);
    write_file(folder / "Kavrenor.exe", "");
    fs::copy_file(ORMLYN_ARGV_RECORDER, folder / "game", fs::copy_options::overwrite_existing);
    const auto server = host_.server_info();
    write_file(root_ / "config.yaml",
               fmt::format("window:\n  title: {}\n  width: 640\n  height: 480\n"
                           "  resizable: true\n  frameless: false\n"
                           "play:\n  path: ./game\n  arguments: []\n"
                           "setup:\n  path: ./setup\n  arguments: []\n"
                           "web:\n  index_url: '{}'\n  patch_servers:\n"
                           "    - {{name: local, plist_url: '{}', patch_url: '{}'}}\n"
                           "client:\n  default_grf_name: data.grf\n"
                           "patching:\n  in_place: true\n  check_integrity: false\n"
                           "  create_grf: true\n",
                           launcher_title, page_.url(), server.plist_url, server.patch_url));
    auto sealed = run_program({tool, "config", "seal", (root_ / "config.yaml").string(),
                               (folder / "Kavrenor.cfg").string()});
    ASSERT_EQ(sealed.exit_status, 0) << sealed.err;
  }

  // A launcher; what the page reported for the launchers before it is forgotten.
  std::unique_ptr<LauncherRun> start(const std::vector<std::string>& arguments = {}) {
    page_.forget_calls();
    return std::make_unique<LauncherRun>(arguments, program_.string());
  }

  // Once the page has loaded: plays, and returns what the game recorded.
  GameStart play(LauncherRun& run) {
    EXPECT_TRUE(page_.wait_for("loaded(\"function\")")) << run.err();
    page_.send("play");
    EXPECT_EQ(run.wait(), 0) << run.err();
    EXPECT_TRUE(eventually([&] { return fs::exists(record_); }));
    GameStart start;
    const auto recorded = read_file(record_);
    for (std::size_t at = 0; at < recorded.size();) {
      const auto end = recorded.find('\0', at);
      const auto field = recorded.substr(at, end - at);
      if (field.starts_with("cwd=")) start.directory = field.substr(4);
      if (field.starts_with("env:")) {
        const auto equals = field.find('=');
        start.variables[field.substr(4, equals - 4)] = field.substr(equals + 1);
      }
      at = end + 1;
    }
    fs::remove(record_);
    return start;
  }

  std::string runs() const { return fs::exists(root_ / "runs") ? read_file(root_ / "runs") : ""; }

  static inline XDisplay* display_ = nullptr;
  test_support::TempDir dir_;
  fs::path root_ = fs::canonical(dir_.path());
  fs::path program_ = root_ / "Kavrenor.app" / "Contents" / "MacOS" / "Kavrenor";
  fs::path resources_ = root_ / "Kavrenor.app" / "Contents" / "Resources";
  fs::path home_ = root_ / "home";
  fs::path data_ = home_ / ".local" / "share" / "Kavrenor";
  fs::path client_ = data_ / "client";
  fs::path record_ = root_ / "game.record";
  SavedVariable saved_home_{"HOME"};
  SavedVariable saved_data_home_{"XDG_DATA_HOME"};
  patcher::testing::PatchHost host_;
  LauncherPage page_;
};

// Nothing to install: start-up goes on in the executable's folder, as without a bundle.
TEST_F(FirstRunTest, WithoutAScriptOrAHomeStartUpStaysInTheExecutablesFolder) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
  };
  const Case cases[] = {
      {"no bootstrap.sh", [] {}},
      {"bootstrap.sh is a folder", [&] { fs::create_directories(resources_ / "bootstrap.sh"); }},
      {"HOME unset",
       [&] {
         write_script("echo ran >> \"$runs\"\n");
         ::unsetenv("HOME");
       }},
  };
  install_client(program_.parent_path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(resources_ / "bootstrap.sh");
    c.prepare();
    auto run = start();
    const auto game = play(*run);
    ::setenv("HOME", home_.c_str(), 1);
    EXPECT_EQ(game.directory, program_.parent_path());
    EXPECT_TRUE(game.variables.empty()) << game.variables.begin()->first;
    EXPECT_EQ(runs(), "");
    EXPECT_FALSE(fs::exists(data_ / "logs"));
  }
}

TEST_F(FirstRunTest, AnInstalledClientIsCheckedWithoutAWindow) {
  install_client(client_);
  // Left by a launcher installed elsewhere before.
  fs::create_symlink(root_ / "elsewhere" / "Kavrenor", client_ / "Kavrenor");
  write_script("printf '%s|%s|%s\\n' \"$KAVRENOR_SETUP_STATUS\" \"$(pwd)\" \"$0\" >> \"$runs\"\n");
  auto run = start();
  ASSERT_TRUE(page_.wait_for("loaded(\"function\")")) << run->err();
  EXPECT_EQ(windows_titled(progress_title), 0);
  const auto game = play(*run);
  EXPECT_EQ(game.directory, client_);
  EXPECT_EQ(game.variables, (std::map<std::string, std::string>{
                                {"KAVRENOR_APP_RES", resources_.string()},
                                {"KAVRENOR_DATA", data_.string()},
                            }));
  // The script worked in the launcher's folder, the status file's path its own.
  EXPECT_EQ(runs(),
            fmt::format("{}|{}|{}\n", (data_ / "logs" / "setup.status").string(),
                        program_.parent_path().string(), (resources_ / "bootstrap.sh").string()));
  EXPECT_TRUE(fs::is_directory(data_ / "logs"));
  EXPECT_FALSE(fs::exists(data_ / "logs" / "setup.status"));
  // The client's way to the launcher, for a patch that carries its next build.
  EXPECT_EQ(fs::read_symlink(client_ / "Kavrenor"), program_);
}

// A launcher installed outside its client, as `cmake --install` lays it out for one
// player: through the link it keeps in the client folder, a patch carrying its next
// build replaces it, and the new build starts with --after-update.
TEST_F(FirstRunTest, APatchReplacesAnInstalledLauncherThroughItsLink) {
  install_client(client_);
  write_script("exit 0\n");
  const auto probe = read_file(ORMLYN_RELAUNCH_PROBE);
  host_.add_patch("launcher.thor", {.files = {{"Kavrenor", probe}}, .use_grf_merging = false});
  host_.publish("1 launcher.thor\n");
  auto run = start();
  ASSERT_TRUE(page_.wait_for("loaded(\"function\")")) << run->err();
  page_.send("start_update");
  EXPECT_EQ(run->wait(), 0) << run->err();
  ASSERT_TRUE(eventually([&] { return fs::exists(client_ / "relaunched.txt"); })) << run->err();
  EXPECT_EQ(read_file(client_ / "relaunched.txt"), "--after-update\n");
  EXPECT_EQ(read_file(program_), probe);
  EXPECT_TRUE(fs::exists(program_.string() + ".old"));
  EXPECT_EQ(read_file(client_ / "Kavrenor.dat"), R"({"last_patch_index":1})");
}

TEST_F(FirstRunTest, AFailedCheckEndsQuietly) {
  install_client(client_);
  for (const char* ending : {"exit 1", "kill -TERM $$"}) {
    SCOPED_TRACE(ending);
    write_script(fmt::format("echo 'download 1 2' > \"$KAVRENOR_SETUP_STATUS\"\n{}\n", ending));
    auto run = start();
    EXPECT_EQ(run->wait(), 0) << run->err();
    EXPECT_EQ(run->err().find("Error"), std::string::npos) << run->err();
    EXPECT_EQ(windows_titled(launcher_title), 0);
    EXPECT_FALSE(fs::exists(record_));
    EXPECT_FALSE(fs::exists(data_ / "logs" / "setup.status"));
  }
}

// The demo's script in a bundle built without a client address, as a package without
// one would be: the player gets its words in an error box, and the launcher exit
// status 1, never a silent end.
TEST_F(FirstRunTest, WithoutAClientAddressAnErrorBoxSaysSo) {
  fs::copy_file(DEMO_BOOTSTRAP_SCRIPT, resources_ / "bootstrap.sh",
                fs::copy_options::overwrite_existing);
  ::unsetenv("KAVRENOR_CLIENT_URL");
  auto run = start();
  ASSERT_TRUE(eventually([&] { return windows_titled("Error") == 1; })) << run->err();
  run_program({probe, "close", "Error"});
  EXPECT_EQ(run->wait(), 1) << run->err();
  EXPECT_NE(run->err().find("Message box \"Error\": Error: Cannot install the client: this "
                            "launcher was built without the client's address (its package "
                            "sets it in " +
                            resources_.string() +
                            "/client-url; for development, set KAVRENOR_CLIENT_URL).\n"),
            std::string::npos)
      << run->err();
  EXPECT_FALSE(fs::exists(data_ / "logs" / "setup.status"));
}

// The first start: the progress window shows the script's status until the client is
// there, then the launcher starts afresh in the same process with the same arguments.
TEST_F(FirstRunTest, AFirstInstallationShowsItsProgressThenRestartsInPlace) {
  const auto prepared = root_ / "prepared";
  install_client(prepared);
  write_script(fmt::format(
      "if [ -f \"$KAVRENOR_DATA/client/Kavrenor.exe\" ]; then echo check >> \"$runs\"; exit 0; fi\n"
      "echo install >> \"$runs\"\n"
      "echo 'download 1073741824 2147483648' > \"$KAVRENOR_SETUP_STATUS\"\n"
      "i=0\n"
      "while [ ! -e '{0}/release' ]; do sleep 0.05; i=$((i + 1)); [ $i -lt 1200 ] || exit 9; "
      "done\n"
      "cp -R '{1}' \"$KAVRENOR_DATA/client\"\n",
      root_.string(), prepared.string()));
  const std::vector<std::string> arguments{"-w", root_.string(), "--after-update"};
  auto run = start(arguments);
  const pid_t pid = run->pid();
  ASSERT_TRUE(eventually([&] { return windows_titled(progress_title) == 1; })) << run->err();

  // The half-filled bar and the detail line below it are drawn.
  const fs::path shot = fs::path(SCREENSHOT_DIR) / "progress_window.png";
  fs::create_directories(shot.parent_path());
  const auto pixel = [&](int x, int y) {
    return run_program(
               {"convert", shot.string(), "-format",
                fmt::format("%[fx:int(255*p{{{},{}}}.r)] %[fx:int(255*p{{{},{}}}.b)]", x, y, x, y),
                "info:"})
        .out;
  };
  const auto detail_colours = [&] {
    return run_program({"convert", shot.string(), "-crop", "200x14+30+106", "+repage", "-format",
                        "%k", "info:"})
        .out;
  };
  std::string filled, empty, detail;
  EXPECT_TRUE(eventually([&] {
    // Without a window id, import waits for a click on a window instead: a window the
    // probe misses, or a capture that hangs on a loaded machine, is one failed attempt.
    const auto id = run_program({probe, "id", progress_title}).out;
    if (id.empty()) return false;
    if (run_program_within({"import", "-window", id.substr(0, id.find('\n')), shot.string()},
                           std::chrono::seconds(10))
            .exit_status != 0) {
      return false;
    }
    filled = pixel(60, 92), empty = pixel(400, 92), detail = detail_colours();
    if (filled.empty() || empty.empty() || detail.empty()) return false;  // an unreadable capture
    // Gold (much red, little blue) in the left half, the bar's dark track in the right.
    const auto red = [](const std::string& rb) { return std::stoi(rb); };
    return red(filled) > 150 && red(empty) < 60 && std::stoi(detail) >= 3;
  })) << shot
      << ": fill " << filled << ", track " << empty << ", detail colours " << detail;

  write_file(root_ / "release", "");
  ASSERT_TRUE(page_.wait_for("loaded(\"function\")")) << run->err();
  EXPECT_EQ(run->pid(), pid);
  EXPECT_TRUE(run->running()) << "the launcher ended instead of starting afresh";
  const auto cmdline = read_file(fmt::format("/proc/{}/cmdline", pid));
  std::string expected = program_.string() + '\0';
  for (const auto& argument : arguments) expected += argument + '\0';
  EXPECT_EQ(cmdline, expected);
  EXPECT_EQ(windows_titled(progress_title), 0);
  const auto game = play(*run);
  EXPECT_EQ(game.directory, client_);
  EXPECT_EQ(runs(), "install\ncheck\n");
  EXPECT_EQ(fs::read_symlink(client_ / "Kavrenor"), program_);
}

TEST_F(FirstRunTest, ClosingTheProgressWindowStopsTheScript) {
  write_script(
      "echo $$ > \"$runs.pid\"\n"
      "echo 'download 0 0' > \"$KAVRENOR_SETUP_STATUS\"\n"
      "i=0\n"
      "while [ $i -lt 1200 ]; do sleep 0.05; i=$((i + 1)); done\n");
  auto run = start();
  ASSERT_TRUE(eventually([&] { return windows_titled(progress_title) == 1; })) << run->err();
  ASSERT_TRUE(eventually([&] { return fs::exists(root_ / "runs.pid"); }));
  const pid_t script = std::stoi(read_file(root_ / "runs.pid"));
  run_program({probe, "close", progress_title});
  EXPECT_EQ(run->wait(), 0) << run->err();
  EXPECT_EQ(::kill(script, 0), -1) << "the script still runs";
  EXPECT_EQ(errno, ESRCH);
  EXPECT_FALSE(fs::exists(client_));
  EXPECT_FALSE(fs::exists(record_));
  EXPECT_FALSE(fs::exists(data_ / "logs" / "setup.status"));
}

}  // namespace
}  // namespace ormlyn::e2e
