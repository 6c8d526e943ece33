// TEMPORARY: a minimal patch list parser so these tests link before the archive
// library's own parser lands. Delete this file (and its line in CMakeLists.txt) when
// kolvex provides patch_list_from_string.
#include <algorithm>
#include <charconv>
#include <sstream>

#include "kolvex/thor/patch_list.hpp"

namespace kolvex {

std::vector<ThorPatchInfo> patch_list_from_string(std::string_view text) {
  std::vector<ThorPatchInfo> list;
  std::istringstream lines{std::string(text)};
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string number, name;
    if (!(words >> number >> name)) continue;
    std::uint64_t index = 0;
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), index);
    if (ec != std::errc() || end != number.data() + number.size()) continue;
    list.push_back({index, name});
  }
  std::ranges::stable_sort(list, {}, &ThorPatchInfo::index);
  return list;
}

}  // namespace kolvex
