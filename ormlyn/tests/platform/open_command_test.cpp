// The desktop's open command as a real child: found in PATH's absolute folders only,
// given the address as one argument, never waited for by the caller, reaped elsewhere.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/open_command.hpp"
#include "test_support/eventually.hpp"
#include "test_support/temp_dir.hpp"

namespace ormlyn::platform {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;

class OpenCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* path = std::getenv("PATH")) old_path_ = path;
    previous_ = fs::current_path();
  }
  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    fs::current_path(previous_);
  }
  // An open command that records its arguments to `<dir>/opened`, after its process id
  // to `<dir>/pid`; with `hold` it runs on until `<dir>/release` exists (or 20 s pass).
  // PATH holds only the test's folder: the tools it runs are named by their paths.
  void install(const fs::path& dir, bool hold = false) {
    const auto at = [&](const char* name) { return "'" + (dir / name).string() + "'"; };
    std::string script = "#!/bin/sh\necho $$ > " + at("pid") + "\n";
    if (hold)
      script += "i=0; while [ ! -e " + at("release") +
                " ] && [ $i -lt 2000 ]; do /bin/sleep 0.01; i=$((i+1)); done\n";
    script += "printf '%s\\n' \"$@\" > " + at("opened.part") + "\n/bin/mv " + at("opened.part") +
              " " + at("opened") + "\nexit 3\n";
    write_file(dir / "open-test", script);
    fs::permissions(dir / "open-test", fs::perms::owner_all);
  }

  test_support::TempDir dir_;
  std::string old_path_;
  fs::path previous_;
};

TEST_F(OpenCommandTest, PassesTheAddressAsOneArgument) {
  install(dir_.path());
  ::setenv("PATH", ("/nonexistent::" + dir_.path().string()).c_str(), 1);
  ASSERT_TRUE(run_open_command("open-test", "https://a.org/x y;$(reboot)"));
  ASSERT_TRUE(test_support::eventually([&] { return fs::exists(dir_ / "opened"); }));
  EXPECT_EQ(read_file(dir_ / "opened"), "https://a.org/x y;$(reboot)\n");
}

TEST_F(OpenCommandTest, NeverRunsACommandFromTheWorkingDirectory) {
  install(dir_.path());
  fs::current_path(dir_.path());
  ::setenv("PATH", ".:", 1);
  auto opened = run_open_command("open-test", "https://a.org");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message(), "Cannot find 'open-test' in PATH");
  EXPECT_FALSE(fs::exists(dir_ / "opened"));
}

// A browser started in the foreground runs on: the caller (the window's thread) gets
// back at once, and once the command ends, it is reaped, not left as a zombie.
TEST_F(OpenCommandTest, ReturnsAtOnceAndTheEndedCommandIsReaped) {
  install(dir_.path(), /*hold=*/true);
  ::setenv("PATH", dir_.path().c_str(), 1);
  ASSERT_TRUE(run_open_command("open-test", "https://a.org"));
  EXPECT_FALSE(fs::exists(dir_ / "opened")) << "the caller waited for the command";
  ASSERT_TRUE(test_support::eventually(
      [&] { return fs::exists(dir_ / "pid") && !read_file(dir_ / "pid").empty(); }));
  const auto pid = std::stoi(read_file(dir_ / "pid"));
  write_file(dir_ / "release", "");
  EXPECT_TRUE(test_support::eventually([&] { return fs::exists(dir_ / "opened"); }));
  // A zombie keeps its /proc entry until its parent waits for it.
  EXPECT_TRUE(test_support::eventually([&] {
    return !fs::exists(fs::path("/proc") / std::to_string(pid));
  })) << "the ended command was not waited for";
}

}  // namespace
}  // namespace ormlyn::platform
