/*
 * Checks that data_directory maps HOME to Library/Application Support inside it. A trailing slash
 * on HOME yields the same path, and an empty or unset HOME gives nullopt.
 */
#include "first_run/data_directory.hpp"

#include <gtest/gtest.h>

#include <string>

#include "test_support/scoped_variable.hpp"

namespace ormlyn::first_run {
namespace {

using test_support::ScopedVariable;

TEST(DataDirectory, IsTheApplicationSupportFolderOfTheHomeFolder) {
  struct Case {
    const char* home;
    std::optional<std::filesystem::path> expected;
  };
  const Case cases[] = {
      {"/Users/ana", "/Users/ana/Library/Application Support/Kavrenor"},
      {"/Users/ana/", "/Users/ana/Library/Application Support/Kavrenor"},
      {"", std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.home ? c.home : "(unset)");
    ScopedVariable home("HOME", c.home);
    EXPECT_EQ(data_directory(), c.expected);
  }
}

}  // namespace
}  // namespace ormlyn::first_run
