#include "base/read_file.hpp"

#include <cstdint>

#include "kolvex/file.hpp"

namespace ormlyn {

Result<std::vector<std::uint8_t>> read_whole_file(const std::filesystem::path& path) {
  auto cannot_read = [&](const kolvex::Error& error) {
    return Error(error.cause().value_or(error.display())).context("Cannot read " + path.string());
  };
  auto file = kolvex::File::open_read(path);
  if (!file) return fail(cannot_read(file.error()));
  auto content = file->read_up_to(0, UINT64_MAX);
  if (!content) return fail(cannot_read(content.error()));
  return std::move(*content);
}

}  // namespace ormlyn
