/*
 * Turns a directory tree into sorted (archive name, path) pairs to pack. Each relative path
 * becomes the client's backslash-separated form, and names that would collide are refused.
 */
#include "pack_input.hpp"

#include <algorithm>
#include <system_error>

#include "kolvex/error.hpp"

namespace kolvex::tool {

namespace fs = std::filesystem;

std::expected<std::string, std::string> archive_name(const fs::path& root, const fs::path& file) {
  auto name = file.lexically_relative(root).generic_string();
  if (name.find('\\') != std::string::npos) {
    return std::unexpected("'" + file.string() +
                           "': a file name with a backslash cannot go into an archive");
  }
  // Example: root "data" and file "data/tex/a.bmp" give "tex/a.bmp", then "tex\a.bmp".
  std::replace(name.begin(), name.end(), '/', '\\');
  return name;
}

std::expected<std::vector<std::pair<std::string, fs::path>>, std::string> files_to_pack(
    const fs::path& dir, const fs::path& skip) {
  std::error_code ec;
  std::vector<std::pair<std::string, fs::path>> files;
  fs::recursive_directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code ignored;  // a dangling link is no file; an absent `skip` matches nothing
    if (!it->is_regular_file(ignored) || fs::equivalent(it->path(), skip, ignored)) continue;
    auto name = archive_name(dir, it->path());
    if (!name) return std::unexpected(name.error());
    files.emplace_back(std::move(*name), it->path());
  }
  if (ec) return std::unexpected("'" + dir.string() + "': " + Error::io(ec).display());
  // Pairs sort by archive name first, so the result does not depend on the directory iteration
  // order.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace kolvex::tool
