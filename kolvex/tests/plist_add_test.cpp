// `kolvex plist add`, run as operators run it: the next line appended, atomically,
// and every list the launcher could misread refused.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "kolvex_tool.hpp"
#include "test_support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

// `text` (ASCII) in UTF-16, little-endian unless `big_endian`, with a byte-order mark.
std::string utf16(std::string_view text, bool big_endian = false, bool mark = true) {
  // Each byte becomes one 16-bit unit with a zero high byte, so the "caf\xE9" used below yields a
  // unit of value 0xE9. With mark false, no byte-order mark is written.
  std::string out = !mark ? "" : big_endian ? "\xFE\xFF" : "\xFF\xFE";
  for (char c : text) out += big_endian ? std::string{'\0', c} : std::string{c, '\0'};
  return out;
}

// Sorted names of a folder's entries, used to show that add leaves no work file beside the list.
std::vector<std::string> files_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// add appends one line numbered one above the highest index present, keeping the list's encoding,
// mark and line ends.
TEST(PlistAdd, AppendsTheNextIndex) {
  struct Case {
    const char* label;
    std::optional<std::string> before;  // nullopt: no list yet
    std::string after;
  };
  // In the second case the highest index is 7 although the last line says 3, so the new line gets
  // 8. A list with no final line end gets one before the appended line.
  const Case cases[] = {
      {"new list", std::nullopt, "1 p.thor\n"},
      {"highest index, not the last line", "// remark\n7 g.thor\n3 c.thor note\n",
       "// remark\n7 g.thor\n3 c.thor note\n8 p.thor\n"},
      {"no final line end", "2 b.thor", "2 b.thor\n3 p.thor\n"},
      {"CRLF kept", "1 a.thor\r\n", "1 a.thor\r\n2 p.thor\r\n"},
      {"only remarks", "// nothing yet\n", "// nothing yet\n1 p.thor\n"},
      // As a Windows editor saves it: the mark and the line ends stay.
      {"UTF-8 with a byte-order mark",
       "\xEF\xBB\xBF"
       "1 01-data.thor\r\n",
       "\xEF\xBB\xBF"
       "1 01-data.thor\r\n2 p.thor\r\n"},
      {"UTF-16LE", utf16("1 a.thor\r\n// caf\xE9"),
       utf16("1 a.thor\r\n// caf\xE9\r\n2 p.thor\r\n")},
      {"UTF-16BE", utf16("1 a.thor\n", true), utf16("1 a.thor\n2 p.thor\n", true)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test_support::TempDir dir;
    auto list = dir / "plist.txt";
    if (c.before) test_support::write_file(list, *c.before);
    test_support::write_file(dir / "p.thor", "patch");
    // The name is given bare, and the patch file is looked for beside the list.
    auto added = run_kolvex({"plist", "add", list.string(), "p.thor"});
    ASSERT_EQ(added.exit_status, 0) << added.err;
    EXPECT_EQ(test_support::read_file(list), c.after);
    // Only the patch and the list remain, so the rewrite left no work file.
    EXPECT_EQ(files_in(dir.path()), (std::vector<std::string>{"p.thor", "plist.txt"}));
    // The tool shows the list as the launcher reads it: the new line last.
    auto shown = run_kolvex({"plist", list.string()});
    ASSERT_EQ(shown.exit_status, 0) << shown.err;
    // The pretty-printed JSON ends with the p.thor record, so the new line sorts last.
    EXPECT_NE(shown.out.find("\"p.thor\"\n  }\n]"), std::string::npos) << shown.out;
  }
}

TEST(PlistAdd, RefusesWhatTheListCannotCarry) {
  struct Case {
    const char* label;
    std::string before;
    std::string name;
    const char* error;
  };
  const std::string plain = "1 a.thor\n2 b.thor extra words\n";
  // Refused are names with white space, empty names, names that are not UTF-8, and names already
  // present, even behind a mark or in UTF-16. Also refused are lists that the launcher and the
  // tool could read differently.
  const Case cases[] = {
      {"space", plain, "my patch.thor", "cannot be listed"},
      {"tab", plain, "p\t.thor", "cannot be listed"},
      {"no-break space", plain, "p\u00A0.thor", "cannot be listed"},
      {"empty", plain, "", "cannot be listed"},
      {"not UTF-8", plain, "p\xFF.thor", "cannot be listed"},
      {"listed already", plain, "b.thor", "is already listed"},
      {"listed already, behind a byte-order mark",
       "\xEF\xBB\xBF"
       "1 01-data.thor\r\n",
       "01-data.thor", "is already listed"},
      {"listed already, UTF-16", utf16("1 01-data.thor\r\n"), "01-data.thor", "is already listed"},
      // Lists the launcher would read otherwise than the tool, or not as the tool writes.
      {"UTF-16 without a byte-order mark", utf16("1 a.thor\r\n", false, false), "p.thor",
       "holds NUL characters"},
      {"Windows-1252", "1 caf\xE9.thor\n", "p.thor", "is not UTF-8"},
      {"broken UTF-8 behind a mark",
       "\xEF\xBB\xBF"
       "1 caf\xE9.thor\n",
       "p.thor", "is not UTF-8 after its byte-order mark"},
      {"UTF-16 with a lone surrogate", utf16("1 a.thor\n") + std::string("\x00\xDC", 2), "p.thor",
       "is not UTF-16"},
      {"UTF-16 of an odd length", utf16("1 a.thor\n") + "x", "p.thor", "is not UTF-16"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test_support::TempDir dir;
    auto list = dir / "plist.txt";
    test_support::write_file(list, c.before);
    auto added = run_kolvex({"plist", "add", list.string(), c.name});
    EXPECT_EQ(added.exit_status, 1);
    EXPECT_NE(added.err.find(c.error), std::string::npos) << added.err;
    // A refusal leaves the list byte for byte as it was.
    EXPECT_EQ(test_support::read_file(list), c.before);
    // No p.thor is written in this test, so the folder must hold the list alone.
    EXPECT_EQ(files_in(dir.path()), std::vector<std::string>{"plist.txt"});
  }
}

// A listed name is one file in the patch folder, as launchers fetch it relative to the
// patch address: anything else is refused with the name, and nothing is written.
TEST(PlistAdd, RefusesANameThatIsNotOnePatchFile) {
  struct Case {
    const char* label;
    std::string name;
    std::vector<std::string> options;
    const char* error;  // besides the quoted name
  };
  // Any slash makes a folder part, even "./" or a bare "..", and C0 and C1 control characters are
  // refused. The last two cases are well formed but name no file in the folder looked in.
  const Case cases[] = {
      {"absolute path", "/srv/www/p.thor", {}, "names a folder"},
      {"folder part", "./p.thor", {}, "names a folder"},
      {"parent folder", "../p.thor", {}, "names a folder"},
      {"only the parent folder", "..", {}, "names a folder"},
      {"backslash", "..\\p.thor", {}, "holds a backslash"},
      {"control character", "p\x1B[2J.thor", {}, "holds a control character"},
      {"C1 control character", "p\u0090.thor", {}, "holds a control character"},
      {"no such file beside the list", "absent.thor", {}, "not found in '"},
      {"no such file in --patches",
       "p.thor",
       {"--patches", "elsewhere"},
       "not found in 'elsewhere'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test_support::TempDir dir;
    auto list = dir / "plist.txt";
    // p.thor exists beside the list, so only the name's form or the --patches folder can make add
    // fail.
    test_support::write_file(list, "1 a.thor\n");
    test_support::write_file(dir / "p.thor", "patch");
    std::vector<std::string> args{"plist", "add"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    // Options go before the list path and the name.
    args.insert(args.end(), {list.string(), c.name});
    auto added = run_kolvex(args);
    EXPECT_EQ(added.exit_status, 1);
    // The error quotes the refused name exactly as given.
    EXPECT_NE(added.err.find("'" + c.name + "'"), std::string::npos) << added.err;
    EXPECT_NE(added.err.find(c.error), std::string::npos) << added.err;
    EXPECT_EQ(test_support::read_file(list), "1 a.thor\n");
  }
}

TEST(PlistAdd, TakesThePatchFromThePatchFolder) {
  test_support::TempDir dir;
  test_support::write_file(dir / "patches" / "p.thor", "patch");
  auto list = dir / "www" / "patch.txt";
  // An empty list gets the first index, 1.
  test_support::write_file(list, "");
  auto added = run_kolvex(
      {"plist", "add", "--patches", (dir / "patches").string(), list.string(), "p.thor"});
  ASSERT_EQ(added.exit_status, 0) << added.err;
  // The list lives in www while the patch sits in patches, and the line names only the file.
  EXPECT_EQ(test_support::read_file(list), "1 p.thor\n");
}

}  // namespace
