/*
 * Checks how the patch list parser turns text into index and file-name records, sorted by index.
 * It also checks how the reader picks the text encoding, from a byte-order mark or from a given
 * label, before parsing.
 */
#include <gtest/gtest.h>

#include "kolvex/thor/patch_list.hpp"

namespace kolvex {
namespace {

// A line counts only when its first word is a decimal index, led by at most one plus sign and
// followed by a name. "+7 b.thor" and "007 e.thor" both give 7, while "+ 1 a", "-7 d" and "++1 g"
// are dropped. 18446744073709551616, one over the 64-bit maximum, drops its line.
TEST(PatchList, ParsesAndOrdersRecords) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<ThorPatchInfo> expected;
  } cases[] = {
      {"empty text", "", {}},
      {"blank lines only", "\n  \r\n\t\n\u3000\n", {}},
      {"stable sort by index",
       "3 c.thor\n1 a.thor\n3 b.thor\n",
       {{1, "a.thor"}, {3, "c.thor"}, {3, "b.thor"}}},
      {"number alone, word first", "5\nfoo 6.thor\n// 7 x.thor\n", {}},
      {"plus sign, minus sign, leading zeros",
       "+ 1 a\n+7 b.thor\n- 7 c\n-7 d\n007 e.thor\n+-1 f\n++1 g\n",
       {{7, "b.thor"}, {7, "e.thor"}}},
      {"64-bit bounds",
       "18446744073709551615 max.thor\n18446744073709551616 over.thor\n",
       {{18446744073709551615ull, "max.thor"}}},
      {"spaces, tabs and a CR inside the line",
       "  12 \t\t patch.thor  \r\n4\rcr.thor\n",
       {{4, "cr.thor"}, {12, "patch.thor"}}},
      {"words after the file name ignored", "12 patch.thor two more\n", {{12, "patch.thor"}}},
      {"Unicode white space separates and trims",
       "\u00A01\u2028a.thor\n2\u3000b.thor\u0085\n3\u200Ac.thor\u202Fnote\n4\xC2\x85"
       "d.thor",
       {{1, "a.thor"}, {2, "b.thor"}, {3, "c.thor"}, {4, "d.thor"}}},
      {"non-spaces stay in words",
       "5 caf\u00E9\u200Bx.thor\n6 \xFF\xFE.thor\n7 \x1C",
       {{5, "caf\u00E9\u200Bx.thor"}, {6, "\xFF\xFE.thor"}, {7, "\x1C"}}},
      {"no final LF, CRLF lines", "2 b.thor\r\n1 a.thor", {{1, "a.thor"}, {2, "b.thor"}}},
      {"digits of other scripts are not digits", "\u0661 a.thor\n1\u0661 b.thor\n", {}},
  };
  // Each case compares the whole parsed and sorted vector.
  for (const auto& c : cases) EXPECT_EQ(patch_list_from_string(c.text), c.expected) << c.what;
}

// What a Windows editor saves: the byte-order mark is no part of the first line.
TEST(PatchList, ReadsAFileAsTheLauncherDoes) {
  const std::vector<ThorPatchInfo> expected = {{1, "01-data.thor"}, {2, "02-files.thor"}};
  // Turns ASCII text into UTF-16 with a mark, pairing every byte with a zero byte on the side the
  // byte order calls for.
  auto utf16 = [](std::string_view text, bool big_endian) {
    std::string out = big_endian ? "\xFE\xFF" : "\xFF\xFE";
    for (char c : text) out += big_endian ? std::string{'\0', c} : std::string{c, '\0'};
    return out;
  };
  const std::string text = "1 01-data.thor\r\n2 02-files.thor\r\n";
  EXPECT_EQ(read_patch_list("\xEF\xBB\xBF" + text), expected);
  EXPECT_EQ(read_patch_list(utf16(text, false)), expected);
  EXPECT_EQ(read_patch_list(utf16(text, true)), expected);
  // Without a mark the server's label decides.
  EXPECT_EQ(read_patch_list(utf16(text, false).substr(2), "utf-16le"), expected);
  // Under the Windows-1252 label, the one-byte letter comes back as its two UTF-8 bytes.
  EXPECT_EQ(read_patch_list("1 caf\xE9.thor", "windows-1252"),
            (std::vector<ThorPatchInfo>{{1, "caf\xC3\xA9.thor"}}));
}

}  // namespace
}  // namespace kolvex
