/*
 * Reads a patch list of one index and one file name per line, decoding the bytes with decode_text
 * first. It also tests whether a text has any line that is neither blank nor a remark.
 */
#include "kolvex/thor/patch_list.hpp"

#include <algorithm>
#include <limits>

#include "kolvex/text_encoding.hpp"
#include "text/plain_text.hpp"

namespace kolvex {

std::vector<ThorPatchInfo> patch_list_from_string(std::string_view text) {
  std::vector<ThorPatchInfo> patches;
  text::for_each_line(text, [&](std::string_view line) {
    std::size_t pos = 0;
    auto first = text::next_word(line, pos);
    auto index = text::parse_unsigned(first, 10, std::numeric_limits<std::uint64_t>::max());
    // Any first word that is not a decimal number drops the line; extra words after the file name
    // are ignored.
    if (!index) return;  // also a blank line or a remark
    auto file_name = text::next_word(line, pos);
    if (file_name.empty()) return;
    patches.push_back({*index, std::string(file_name)});
  });
  // A stable sort keeps duplicate indices in file order; lines "12 x" then "3 y" come out as 3 y
  // then 12 x.
  std::stable_sort(patches.begin(), patches.end(),
                   [](const auto& a, const auto& b) { return a.index < b.index; });
  return patches;
}

std::vector<ThorPatchInfo> read_patch_list(std::string_view bytes, std::string_view charset_label) {
  return patch_list_from_string(decode_text(bytes, charset_label).text);
}

bool patch_list_holds_text(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = std::min(text.find('\n', start), text.size());
    const auto line = text.substr(start, end - start);
    start = end + 1;
    // Uses its own set of blanks rather than White_Space, so a line of only non-ASCII spaces
    // counts as text. Empty text gives false.
    const auto first = line.find_first_not_of(" \t\r\v\f");
    if (first == std::string_view::npos) continue;
    const auto word = line.substr(first);
    if (!word.starts_with("//") && !word.starts_with('#')) return true;
  }
  return false;
}

}  // namespace kolvex
