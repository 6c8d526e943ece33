#pragma once

#include <filesystem>
#include <string_view>

namespace ormlyn {

// `path` with `suffix` appended to its file name, as work files beside an archive are
// named ("data.grf" gives "data.grf.rebuild").
inline std::filesystem::path with_suffix(std::filesystem::path path, std::string_view suffix) {
  path += suffix;
  return path;
}

}  // namespace ormlyn
