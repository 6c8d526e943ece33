// Parses the input as a patch list; the result must be sorted by index and every
// file name must be a non-empty run of the input.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kolvex/thor/patch_list.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto patches = kolvex::patch_list_from_string(text);
  if (!std::is_sorted(patches.begin(), patches.end(),
                      [](const auto& a, const auto& b) { return a.index < b.index; })) {
    std::abort();
  }
  for (const auto& patch : patches) {
    if (patch.file_name.empty() || text.find(patch.file_name) == std::string_view::npos) {
      std::abort();
    }
  }
  return 0;
}
