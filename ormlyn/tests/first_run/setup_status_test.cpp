/*
 * Tests the three steps between the setup status file and the progress page.
 * read_setup_status_text returns the file's trimmed text, or nothing when there is no usable text.
 * parse_setup_status turns that text into a phase and two unsigned 64-bit counts. set_status_call
 * renders the parsed result as a page script call.
 */
#include "first_run/setup_status.hpp"

#include <gtest/gtest.h>

#include "test_support/temp_dir.hpp"

namespace ormlyn::first_run {
namespace {

// Words are split on any white space and are read by position: phase, then first count, then
// second count, with later words ignored. A count is kept only when its whole word is decimal
// digits, optionally after one '+', and fits in 64 bits; anything else gives 0. For example,
// "download -5 +7" yields 0 and 7. Phases other than "download" and "extract" become "prepare",
// and so does empty text.
TEST(SetupStatus, ParsesThePhaseAndTwoNumbers) {
  struct Case {
    std::string text;
    SetupStatus expected;
  };
  const Case cases[] = {
      {"download 1073741824 2147483648", {"download", 1073741824, 2147483648}},
      {"extract", {"extract", 0, 0}},
      {"extract 2147483648", {"extract", 2147483648, 0}},
      {"unpacking 5", {"prepare", 5, 0}},
      {"Download 1 2", {"prepare", 1, 2}},  // case matters
      {"download -5x", {"download", 0, 0}},
      {"download -5 +7", {"download", 0, 7}},
      {"download + 7", {"download", 0, 7}},  // a lone sign
      {"download ++7 7x", {"download", 0, 0}},
      {"download 18446744073709551615 1", {"download", 18446744073709551615u, 1}},
      {"download 18446744073709551616 1", {"download", 0, 1}},  // beyond 64 bits
      {"download 0x10 1e3", {"download", 0, 0}},
      {"download 1 2 3 four", {"download", 1, 2}},
      {" \t download\n\n 1 \r\n 2 \n", {"download", 1, 2}},
      {"", {"prepare", 0, 0}},
  };
  for (const auto& c : cases) {
    // Each failure is tagged with the input text, so a failing case can be told apart from the
    // others.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_setup_status(c.text), c.expected);
  }
}

// Missing text means no news: a missing file, a folder, empty or white-space-only content, and any
// malformed UTF-8 all give nullopt. Inner spacing and valid multibyte characters are kept as they
// are.
TEST(SetupStatus, ReadsTheTrimmedTextOrNoNews) {
  struct Case {
    const char* name;
    std::string content;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"plain", "download 1 2", "download 1 2"},
      {"surrounding white space", " \t\ndownload 1  2 \r\n", "download 1  2"},
      {"empty", "", std::nullopt},
      {"white space only", " \n\t ", std::nullopt},
      {"invalid UTF-8", "download \xff 1", std::nullopt},
      {"truncated UTF-8", "extract \xe2\x80", std::nullopt},
      {"overlong UTF-8", "extract \xc0\xaf", std::nullopt},
      {"UTF-16 surrogate", "extract \xed\xa0\x80", std::nullopt},
      {"valid UTF-8", "pr\xc3\xa9paration 1", "pr\xc3\xa9paration 1"},
  };
  // A single temporary directory is used, and the same file is overwritten for each case.
  test_support::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::write_file(dir / "setup.status", c.content);
    EXPECT_EQ(read_setup_status_text(dir / "setup.status"), c.expected);
  }
  EXPECT_EQ(read_setup_status_text(dir / "missing.status"), std::nullopt);
  EXPECT_EQ(read_setup_status_text(dir.path()), std::nullopt) << "a folder";
}

// The phase is single-quoted and the counts are printed in decimal, so an unknown phase reaches
// the page as 'prepare'.
TEST(SetupStatus, BecomesThePageCall) {
  EXPECT_EQ(set_status_call({"download", 1073741824, 2147483648}),
            "setStatus('download', 1073741824, 2147483648)");
  EXPECT_EQ(set_status_call(parse_setup_status("unpacking 5")), "setStatus('prepare', 5, 0)");
}

}  // namespace
}  // namespace ormlyn::first_run
