// Entry names of a THOR patch turned into client paths: whatever the name, an accepted
// path stays strictly below the client directory.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "install/client_directory.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path client = "/games/client";
  std::string_view name(reinterpret_cast<const char*>(data), size);
  auto path = ormlyn::patcher::client_file_path(client, name);
  if (!path) return 0;
  auto relative = path->lexically_normal().lexically_relative(client);
  bool inside =
      !relative.empty() && relative != "." && !relative.is_absolute() && *relative.begin() != "..";
  if (!inside || path->native().find('\0') != std::string::npos) __builtin_trap();
  return 0;
}
