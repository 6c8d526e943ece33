// Reads the input as a patcher cache file. A record that reads must survive writing
// and reading again unchanged, and its written form must be the exact one.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "patcher/cache.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto cache = ormlyn::patcher::patcher_cache_from_json(text);
  if (!cache) return 0;
  const std::string written = ormlyn::patcher::patcher_cache_to_json(*cache);
  if (written != "{\"last_patch_index\":" + std::to_string(cache->last_patch_index) + "}") {
    std::abort();
  }
  auto again = ormlyn::patcher::patcher_cache_from_json(written);
  if (!again || *again != *cache) std::abort();
  return 0;
}
