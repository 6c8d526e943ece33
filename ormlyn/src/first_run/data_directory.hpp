#pragma once
// The per-user folder the client is installed into (data_directory_linux.cpp,
// data_directory_mac.cpp): the desktop's usual place for an application's data.

#include <filesystem>
#include <optional>
#include <string_view>

namespace ormlyn::first_run {

// The folder named `launcher_name` (the launcher's program file name, case kept) in
// the user's data location; nothing when HOME is unset or empty, so that no client is
// ever installed relative to the working directory.
std::optional<std::filesystem::path> data_directory(std::string_view launcher_name);

}  // namespace ormlyn::first_run
