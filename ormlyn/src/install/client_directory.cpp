#include "install/client_directory.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>
#include <utility>
#include <vector>

#include "base/inside_directory.hpp"
#include "base/sync_file_system.hpp"
#include "install/patch_entries.hpp"
#include "process/executable_path.hpp"

namespace ormlyn::patcher {
namespace {

namespace fs = std::filesystem;

// Each file is written under this name in its destination's directory, then renamed.
constexpr std::string_view partial_file_name = ".ormlyn-install.part";

Error refused_name(std::string_view name) {
  return Error("Patch entry '" + std::string(name) +
               "' does not name a file inside the client directory");
}

struct MovedExecutable {
  fs::path executable;  // canonical path the running executable had
  fs::path aside;       // where it is now
};

// The running executable's canonical path when `path` resolves to it.
std::optional<fs::path> running_executable_at(const fs::path& path) {
  auto executable = current_executable_path();
  if (!executable) return std::nullopt;
  std::error_code code;
  auto resolved = fs::canonical(path, code);
  if (code || resolved != *executable) return std::nullopt;
  return *executable;
}

// A launcher installed for all users sits in a folder only the system's package
// manager writes; the player gets its next build from there, not from a patch.
Error launcher_folder_not_writable(const fs::path& executable) {
  return Error("The launcher cannot replace itself: its folder '" +
               executable.parent_path().string() +
               "' is not writable (a launcher installed for all users is updated by its "
               "package)");
}

bool folder_writable(const fs::path& folder) {
  return ::faccessat(AT_FDCWD, folder.c_str(), W_OK, AT_EACCESS) == 0;
}

Result<std::optional<MovedExecutable>> move_running_executable_aside(const fs::path& path) {
  auto executable = running_executable_at(path);
  if (!executable) return std::nullopt;
  auto aside = *executable;
  aside += ".old";
  std::error_code code;
  fs::remove(aside, code);
  fs::rename(*executable, aside, code);
  if (code == std::errc::permission_denied || code == std::errc::read_only_file_system ||
      code == std::errc::operation_not_permitted) {
    return fail(launcher_folder_not_writable(*executable));
  }
  if (code) return fail(Error::io(code));
  return MovedExecutable{*executable, aside};
}

// The read, write and execute bits of the regular file at `path`, if there is one. Set-id
// bits are not carried over: the kernel drops them too when such a file is written.
std::optional<mode_t> permission_bits(const fs::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  return status.st_mode & 0777;
}

Error leads_outside(std::string_view name) {
  return Error("Patch entry '" + std::string(name) +
               "' leads outside the client directory through a symbolic link");
}

// The file that writing to `destination` changes: a symbolic link's target when that
// lies inside the client directory, so that links there keep working; otherwise the
// link itself, which the new file replaces.
fs::path write_target(const fs::path& client_directory, const fs::path& destination) {
  std::error_code code;
  if (!fs::is_symlink(destination, code)) return destination;
  return resolve_inside(client_directory, destination).value_or(destination);
}

// Writes the entry to a new partial file beside `target` and renames it over `target`,
// with the given permission bits or, without them, those of a new file.
Result<void> write_entry(const kolvex::ThorArchive& patch, std::string_view name,
                         const fs::path& target, std::optional<mode_t> mode) {
  auto partial = target.parent_path() / partial_file_name;
  std::error_code code;
  fs::remove(partial, code);  // a leftover of a killed run, or a link planted there
  auto written = [&]() -> Result<void> {
    auto file = kolvex::File::create_new(partial);
    if (!file) return fail(Error::on_file("Cannot create", partial, file.error().display()));
    if (auto extracted = patch.extract_to(name, *file); !extracted) {
      return fail(Error::on_file("Cannot write", partial, extracted.error().display()));
    }
    if (mode && ::fchmod(file->fd(), *mode) != 0) {
      return fail(Error::on_file("Cannot set the permissions of", partial,
                                 kolvex::last_io_error().display()));
    }
    fs::rename(partial, target, code);
    if (code) return fail(Error::on_file("Cannot rename", partial, code.message()));
    return {};
  }();
  if (!written) fs::remove(partial, code);
  return written;
}

// Installs one file entry; true when it replaced the running executable. Folders are
// created only where their resolved place is inside the client directory.
Result<bool> install_file(const fs::path& client_directory, const kolvex::ThorArchive& patch,
                          std::string_view name, const fs::path& destination) {
  auto folder = resolve_inside(client_directory, destination.parent_path());
  if (!folder) return fail(leads_outside(name));
  std::error_code code;
  fs::create_directories(*folder, code);
  if (code) return fail(Error::on_file("Cannot create", *folder, code.message()));
  const auto placed = *folder / destination.filename();
  auto moved = move_running_executable_aside(placed);
  if (!moved) return fail(std::move(moved.error()));
  if (!*moved) {
    auto target = write_target(client_directory, placed);
    if (auto written = write_entry(patch, name, target, permission_bits(target)); !written) {
      return fail(std::move(written.error()));
    }
    return false;
  }
  // The new build goes where the old one was, with its permission bits, so that the
  // restart can run it.
  const auto& [executable, aside] = **moved;
  if (auto written = write_entry(patch, name, executable, permission_bits(aside)); !written) {
    std::error_code ignored;
    fs::rename(aside, executable, ignored);
    return fail(std::move(written.error()));
  }
  return true;
}

struct PlannedEntry {
  const kolvex::ThorFileEntry* entry;
  fs::path destination;
};

// The entries to install in their order, each with its destination; fails on the first
// name that cannot be installed, before anything is written.
Result<std::vector<PlannedEntry>> plan_installation(const fs::path& client_directory,
                                                    const kolvex::ThorArchive& patch) {
  const auto entries = entries_to_install(patch);
  std::vector<PlannedEntry> plan;
  plan.reserve(entries.size());
  for (const auto* entry : entries) {
    auto destination = client_file_path(client_directory, entry->relative_path);
    if (!destination) return fail(std::move(destination.error()));
    auto file_name = destination->filename();
    if (!entry->is_removed && (file_name.empty() || file_name == ".")) {
      return fail(refused_name(entry->relative_path));
    }
    // The running launcher is replaced only where its folder takes the new build; a
    // patch that cannot is refused whole, so the client stays as the last patch left it.
    if (!entry->is_removed) {
      if (auto executable = running_executable_at(*destination);
          executable && !folder_writable(executable->parent_path())) {
        return fail(launcher_folder_not_writable(*executable));
      }
    }
    plan.push_back({entry, std::move(*destination)});
  }
  return plan;
}

}  // namespace

fs::path join_windows_relative_path(const fs::path& base, std::string_view name) {
  auto path = base;
  for (std::size_t start = 0;;) {
    auto end = name.find('\\', start);
    path /= name.substr(start, end == std::string_view::npos ? end : end - start);
    if (end == std::string_view::npos) return path;
    start = end + 1;
  }
}

Result<fs::path> client_file_path(const fs::path& client_directory, std::string_view name) {
  auto relative = join_windows_relative_path({}, name);
  bool names_something = false;
  for (const auto& element : relative) {
    if (element == "..") return fail(refused_name(name));
    if (!element.empty() && element != ".") names_something = true;
  }
  if (relative.has_root_path() || !names_something || name.find('\0') != std::string_view::npos) {
    return fail(refused_name(name));
  }
  return client_directory / relative;
}

Result<bool> move_aside_if_running_executable(const fs::path& path) {
  auto moved = move_running_executable_aside(path);
  if (!moved) return fail(std::move(moved.error()));
  return moved->has_value();
}

Result<std::optional<fs::path>> apply_patch_to_disk(const fs::path& client_directory,
                                                    const kolvex::ThorArchive& patch) {
  auto plan = plan_installation(client_directory, patch);
  if (!plan) return fail(std::move(plan.error()));
  if (auto checked = check_entries(patch, entries_to_install(patch)); !checked) {
    return fail(std::move(checked.error()));
  }
  auto file_system = FileSystemSync::open(client_directory);
  if (!file_system) return fail(std::move(file_system.error()));
  std::optional<fs::path> replacement;
  std::vector<fs::path> written;
  for (const auto& [entry, destination] : *plan) {
    if (entry->is_removed) {
      remove_inside(client_directory, destination);
      continue;
    }
    auto replaced_executable =
        install_file(client_directory, patch, entry->relative_path, destination);
    if (!replaced_executable) return fail(std::move(replaced_executable.error()));
    if (*replaced_executable) replacement = destination;
    written.push_back(destination);
  }
  if (auto synced = file_system->sync(written); !synced) return fail(synced.error());
  return replacement;
}

}  // namespace ormlyn::patcher
