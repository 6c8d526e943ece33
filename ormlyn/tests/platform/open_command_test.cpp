// The desktop's open command as a real child: found in PATH's absolute folders only,
// given the address as one argument, waited for.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/open_command.hpp"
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
  // An open command that records its arguments to `<dir>/opened`.
  void install(const fs::path& dir, int status = 0) {
    write_file(dir / "open-test", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" +
                                      (dir / "opened").string() + "'\nexit " +
                                      std::to_string(status) + "\n");
    fs::permissions(dir / "open-test", fs::perms::owner_all);
  }

  test_support::TempDir dir_;
  std::string old_path_;
  fs::path previous_;
};

TEST_F(OpenCommandTest, PassesTheAddressAsOneArgumentAndWaits) {
  install(dir_.path());
  ::setenv("PATH", ("/nonexistent::" + dir_.path().string()).c_str(), 1);
  ASSERT_TRUE(run_open_command("open-test", "https://a.org/x y;$(reboot)"));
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

TEST_F(OpenCommandTest, AFailingCommandIsAnError) {
  install(dir_.path(), 3);
  ::setenv("PATH", dir_.path().c_str(), 1);
  EXPECT_FALSE(run_open_command("open-test", "https://a.org"));
  EXPECT_TRUE(fs::exists(dir_ / "opened"));  // it did run
}

}  // namespace
}  // namespace ormlyn::platform
