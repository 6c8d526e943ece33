/*
 * Finds the running executable's path (through _NSGetExecutablePath and canonical on Apple, the
 * /proc/self/exe link elsewhere) and turns its last real component into the stem that names the
 * launcher's files. patcher_file_name then puts an extension on such a stem.
 */
#include "patcher/patcher_name.hpp"

#include <system_error>

#if defined(__APPLE__)
#include <mach-o/dyld.h>

#include <cstdint>
#include <vector>
#endif

namespace ormlyn {

Result<std::filesystem::path> current_executable_path() {
#if defined(__APPLE__)
  std::uint32_t size = 0;
  // Called with no buffer, this only stores the size the path needs in `size`.
  _NSGetExecutablePath(nullptr, &size);
  std::vector<char> buffer(size);
  if (_NSGetExecutablePath(buffer.data(), &size) != 0) {
    return fail(std::make_error_code(std::errc::filename_too_long).message());
  }
  std::error_code error;
  auto path = std::filesystem::canonical(buffer.data(), error);
  if (error) return fail(error.message());
  return path;
#else
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return fail(error.message());
  return path;
#endif
}

Result<std::string> patcher_name_from_path(const std::filesystem::path& executable) {
  // The last component that is not a "." or the empty one a trailing separator leaves.
  std::filesystem::path last;
  for (const auto& part : executable) {
    // For "/opt/game/launcher.bin/" the loop skips the empty part left by the trailing separator,
    // so `last` is "launcher.bin" and the stem is "launcher".
    if (!part.empty() && part != ".") last = part;
  }
  // A bare root such as "/" leaves `last` with no filename and fails here.
  if (!last.has_filename() || last == "..") return fail("Current executable path is invalid");
  return last.stem().string();
}

Result<std::string> get_patcher_name() {
  auto executable = current_executable_path();
  if (!executable) return fail(executable.error());
  return patcher_name_from_path(*executable);
}

std::filesystem::path patcher_file_name(std::string_view patcher_name, std::string_view extension) {
  // replace_extension adds the dot itself, so ("launcher", "dat") gives "launcher.dat". A stem
  // that holds a dot loses what follows it: "my.game" gives "my.dat".
  return std::filesystem::path(patcher_name).replace_extension(extension);
}

}  // namespace ormlyn
