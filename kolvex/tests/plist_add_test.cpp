// `kolvex plist add`, run as operators run it: the next line appended, atomically,
// and every list the launcher could misread refused.

#include <gtest/gtest.h>

#include <filesystem>

#include "kolvex_tool.hpp"
#include "test_support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> files_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(PlistAdd, AppendsTheNextIndex) {
  struct Case {
    const char* label;
    const char* before;  // nullptr: no list yet
    const char* after;
  };
  const Case cases[] = {
      {"new list", nullptr, "1 p.thor\n"},
      {"highest index, not the last line", "// remark\n7 g.thor\n3 c.thor note\n",
       "// remark\n7 g.thor\n3 c.thor note\n8 p.thor\n"},
      {"no final line end", "2 b.thor", "2 b.thor\n3 p.thor\n"},
      {"CRLF kept", "1 a.thor\r\n", "1 a.thor\r\n2 p.thor\r\n"},
      {"only remarks", "// nothing yet\n", "// nothing yet\n1 p.thor\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test_support::TempDir dir;
    auto list = dir / "plist.txt";
    if (c.before) test_support::write_file(list, c.before);
    auto added = run_kolvex({"plist", "add", list.string(), "p.thor"});
    ASSERT_EQ(added.exit_status, 0) << added.err;
    EXPECT_EQ(test_support::read_file(list), c.after);
    EXPECT_EQ(files_in(dir.path()), std::vector<std::string>{"plist.txt"});
  }
}

TEST(PlistAdd, RefusesWhatTheListCannotCarry) {
  struct Case {
    const char* label;
    std::string name;
    const char* error;
  };
  const std::string before = "1 a.thor\n2 b.thor extra words\n";
  const Case cases[] = {
      {"space", "my patch.thor", "cannot be listed"},
      {"tab", "p\t.thor", "cannot be listed"},
      {"no-break space", "p\u00A0.thor", "cannot be listed"},
      {"empty", "", "cannot be listed"},
      {"listed already", "b.thor", "is already listed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test_support::TempDir dir;
    auto list = dir / "plist.txt";
    test_support::write_file(list, before);
    auto added = run_kolvex({"plist", "add", list.string(), c.name});
    EXPECT_EQ(added.exit_status, 1);
    EXPECT_NE(added.err.find(c.error), std::string::npos) << added.err;
    EXPECT_EQ(test_support::read_file(list), before);
    EXPECT_EQ(files_in(dir.path()), std::vector<std::string>{"plist.txt"});
  }
}

}  // namespace
