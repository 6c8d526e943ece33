#pragma once
// Installing a THOR patch as loose files below the client directory: its files are
// written where their names lead, its removal entries delete files, and a new build of
// the running launcher is written in place of the executable after moving that aside.
// Runs on the patching thread; the caller serialises installations into one directory.

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/error.hpp"
#include "kolvex/thor/reader.hpp"

namespace ormlyn::patcher {

// `base` with the backslash-separated archive name appended one piece at a time. Empty
// pieces add nothing, a trailing backslash leaves a trailing separator, forward slashes
// separate further elements, and a piece that begins with "/" replaces everything
// before it. Purely lexical: it neither checks nor resolves anything.
std::filesystem::path join_windows_relative_path(const std::filesystem::path& base,
                                                 std::string_view name);

// Where the entry `name` lives below `client_directory`, or an error for a name that
// leads outside it or names the directory itself: one with a ".." element, a piece
// that is an absolute path, or a NUL byte.
[[nodiscard]] Result<std::filesystem::path> client_file_path(
    const std::filesystem::path& client_directory, std::string_view name);

// When `path` is the running executable (compared after resolving symbolic links),
// renames the executable to its own path with ".old" appended, replacing an older
// one, and returns true; the process goes on running from the renamed file. False when
// `path` is something else or when either path cannot be resolved.
[[nodiscard]] Result<bool> move_aside_if_running_executable(const std::filesystem::path& path);

// Installs `patch` below `client_directory`; "data.integrity" is never installed. Every
// entry name is checked before anything is written, so a patch with a name that leads
// outside the directory, or two files that would take one place, changes nothing.
// Removals come first, then the files in the order of their data in the patch. Each
// file is written in full beside its destination before any is renamed over its
// destination, so a destination holds its old or its new content, never part of it; a
// replaced file keeps its permission bits. A folder where a file is to go is replaced
// once the patch's removals have emptied it. The file system is synced before success
// is returned. Returns the path written in place of the running executable, if the
// patch held it. The first failure stops the installation and puts back everything it
// changed: removed and replaced files, folders, a moved-aside executable.
[[nodiscard]] Result<std::optional<std::filesystem::path>> apply_patch_to_disk(
    const std::filesystem::path& client_directory, const kolvex::ThorArchive& patch);

}  // namespace ormlyn::patcher
