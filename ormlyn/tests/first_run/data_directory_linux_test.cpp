/*
 * Checks data_directory against HOME and XDG_DATA_HOME. An absolute XDG_DATA_HOME gets the folder
 * name appended. An unset, empty or relative one falls back to HOME/.local/share. An empty or
 * unset HOME gives nullopt, even when XDG_DATA_HOME is absolute.
 */
#include "first_run/data_directory.hpp"

#include <gtest/gtest.h>

#include <string>

#include "test_support/scoped_variable.hpp"

namespace ormlyn::first_run {
namespace {

using test_support::ScopedVariable;

TEST(DataDirectory, FollowsTheDesktopsDataLocation) {
  struct Case {
    const char* home;
    const char* data_home;
    std::optional<std::filesystem::path> expected;
  };
  const Case cases[] = {
      {"/home/ana", nullptr, "/home/ana/.local/share/Kavrenor"},
      {"/home/ana", "", "/home/ana/.local/share/Kavrenor"},
      {"/home/ana", "/data/ana", "/data/ana/Kavrenor"},
      {"/home/ana", "relative/data", "/home/ana/.local/share/Kavrenor"},  // ignored
      {nullptr, "/data/ana", std::nullopt},
      {"", nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.home ? c.home : "(unset)") + " " +
                 (c.data_home ? c.data_home : "(unset)"));
    // A nullptr in a case stands for an unset variable, as the trace label says.
    ScopedVariable home("HOME", c.home);
    ScopedVariable data_home("XDG_DATA_HOME", c.data_home);
    EXPECT_EQ(data_directory("Kavrenor"), c.expected);
  }
}

}  // namespace
}  // namespace ormlyn::first_run
