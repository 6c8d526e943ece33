#include "pack_input.hpp"

#include <algorithm>
#include <system_error>

namespace kolvex::tool {

namespace fs = std::filesystem;

Result<std::vector<std::pair<std::string, fs::path>>> files_to_pack(const fs::path& dir,
                                                                    const fs::path& skip) {
  std::error_code ec;
  std::vector<std::pair<std::string, fs::path>> files;
  fs::recursive_directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code ignored;  // a dangling link is no file; an absent `skip` matches nothing
    if (!it->is_regular_file(ignored) || fs::equivalent(it->path(), skip, ignored)) continue;
    auto name = it->path().lexically_relative(dir).generic_string();
    std::replace(name.begin(), name.end(), '/', '\\');
    files.emplace_back(std::move(name), it->path());
  }
  if (ec) return fail(Error::io(ec));
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace kolvex::tool
