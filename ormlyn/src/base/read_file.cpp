#include "base/read_file.hpp"

#include <fmt/format.h>

#include <cstdint>

#include "kolvex/file.hpp"

namespace ormlyn {

Result<std::vector<std::uint8_t>> read_whole_file(const std::filesystem::path& path) {
  auto cannot_read = [&](const kolvex::Error& error) {
    return Error(error.cause().value_or(error.display())).context("Cannot read " + path.string());
  };
  auto file = kolvex::File::open_read(path);
  if (!file) return fail(cannot_read(file.error()));
  auto size = file->size();
  if (!size) return fail(cannot_read(size.error()));
  // Checked before anything is read: a huge or sparse file would otherwise take the
  // process's memory, or end it.
  if (*size > max_whole_file_size) {
    return fail(Error(fmt::format("the file holds {} bytes, more than the {} MiB allowed", *size,
                                  max_whole_file_size >> 20))
                    .context("Cannot read " + path.string()));
  }
  auto content = file->read_up_to(0, max_whole_file_size);
  if (!content) return fail(cannot_read(content.error()));
  return std::move(*content);
}

}  // namespace ormlyn
