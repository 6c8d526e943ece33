#include "base/inside_directory.hpp"

#include <algorithm>
#include <system_error>

namespace ormlyn {

namespace fs = std::filesystem;

std::optional<fs::path> resolve_inside(const fs::path& root, const fs::path& path) {
  std::error_code code;
  auto resolved_root = fs::canonical(root, code);
  if (code) return std::nullopt;
  auto resolved = fs::weakly_canonical(path, code);
  if (code) return std::nullopt;
  // Element by element, so that "/client2" is not taken for a place inside "/client".
  auto [root_end, path_at] = std::ranges::mismatch(resolved_root, resolved);
  if (root_end != resolved_root.end()) return std::nullopt;
  return resolved;
}

}  // namespace ormlyn
