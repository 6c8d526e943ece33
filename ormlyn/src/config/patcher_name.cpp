#include "config/patcher_name.hpp"

#include "process/executable_path.hpp"

namespace ormlyn {

Result<std::string> patcher_name_from_path(const std::filesystem::path& executable) {
  // The last component that is not a "." or the empty one a trailing separator leaves.
  std::filesystem::path last;
  for (const auto& part : executable) {
    if (!part.empty() && part != ".") last = part;
  }
  if (!last.has_filename() || last == "..") return fail("Current executable path is invalid");
  return last.stem().string();
}

Result<std::string> get_patcher_name() {
  auto executable = current_executable_path();
  if (!executable) return fail(executable.error());
  return patcher_name_from_path(*executable);
}

std::filesystem::path patcher_file_name(std::string_view patcher_name, std::string_view extension) {
  return std::filesystem::path(patcher_name).replace_extension(extension);
}

}  // namespace ormlyn
