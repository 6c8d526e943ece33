#include "install/client_directory.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "base/inside_directory.hpp"
#include "base/sync_file_system.hpp"
#include "install/install_journal.hpp"
#include "install/patch_entries.hpp"
#include "process/executable_path.hpp"

namespace ormlyn::patcher {
namespace {

namespace fs = std::filesystem;

// The names an installation gives its own files beside a destination, numbered by the
// entry's place in the installation: the new content while it is written, and the old
// content kept until the installation is complete.
fs::path partial_path(const fs::path& folder, std::size_t entry) {
  return folder / (".ormlyn-install." + std::to_string(entry) + ".part");
}
fs::path aside_path(const fs::path& folder, std::size_t entry) {
  return folder / (".ormlyn-install." + std::to_string(entry) + ".old");
}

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

bool is_folder(const fs::path& path) {
  std::error_code code;
  return fs::is_directory(fs::symlink_status(path, code));
}

bool exists_itself(const fs::path& path) {
  std::error_code code;
  return fs::exists(fs::symlink_status(path, code));
}

// Moves the file a removal entry names aside, when its folder resolves inside the
// client directory; a link is moved itself, never its target. A folder goes only when
// it is empty. As a failed deletion would be, a failure is ignored: the file stays.
void remove_entry(const fs::path& client_directory, const fs::path& destination, std::size_t entry,
                  InstallJournal& journal) {
  auto folder = resolve_inside(client_directory, destination.parent_path());
  if (!folder) return;
  auto removed = *folder / destination.filename();
  std::error_code code;
  if (!exists_itself(removed) || (is_folder(removed) && !fs::is_empty(removed, code))) return;
  auto aside = aside_path(*folder, entry);
  fs::remove_all(aside, code);  // a leftover of a killed run
  fs::rename(removed, aside, code);
  if (!code) journal.moved_aside(removed, aside);
}

// Creates `folder` and its missing ancestors, each recorded so that a rollback removes it.
Result<void> create_folders(const fs::path& folder, InstallJournal& journal) {
  std::vector<fs::path> missing;
  for (auto at = folder; !exists_itself(at) && at.has_relative_path(); at = at.parent_path()) {
    missing.push_back(at);
  }
  for (auto at = missing.rbegin(); at != missing.rend(); ++at) {
    std::error_code code;
    fs::create_directory(*at, code);
    if (code) return fail(Error::on_file("Cannot create", *at, code.message()));
    journal.created_folder(*at);
  }
  if (!is_folder(folder) && !fs::is_directory(folder)) {
    return fail(Error::on_file("Cannot create", folder, "a file of that name is in the way"));
  }
  return {};
}

// A folder where a file is to go, that the patch emptied: it is moved aside. A folder
// that still holds files the patch does not remove (a player's own, say) is left as it
// is and the installation refused.
Result<void> replace_folder(const fs::path& folder, std::size_t entry, InstallJournal& journal) {
  std::error_code code;
  for (fs::recursive_directory_iterator it(folder, code), end; !code && it != end;
       it.increment(code)) {
    if (is_folder(it->path()) || journal.is_set_aside(it->path())) continue;
    return fail(Error::on_file("Cannot replace the folder", folder,
                               "it holds files the patch does not remove, such as " +
                                   it->path().lexically_relative(folder).string()));
  }
  if (code) return fail(Error::on_file("Cannot read", folder, code.message()));
  auto aside = aside_path(folder.parent_path(), entry);
  fs::remove_all(aside, code);
  fs::rename(folder, aside, code);
  if (code) return fail(Error::on_file("Cannot move aside", folder, code.message()));
  journal.moved_aside(folder, aside);
  return {};
}

// One file entry with its new content written in full beside the place it goes.
struct StagedFile {
  fs::path destination;  // as the entry names it
  fs::path target;       // the file that is replaced: a link's target inside, the executable
  fs::path partial;
  bool executable = false;
};

// Writes the entry's content into a new partial file beside its target, with the
// permission bits of the file it replaces or, without one, those of a new file.
// Folders are created only where their resolved place is inside the client directory.
Result<StagedFile> stage_file(const fs::path& client_directory, const kolvex::ThorArchive& patch,
                              std::string_view name, const fs::path& destination, std::size_t entry,
                              InstallJournal& journal) {
  auto folder = resolve_inside(client_directory, destination.parent_path());
  if (!folder) return fail(leads_outside(name));
  if (auto created = create_folders(*folder, journal); !created) return fail(created.error());
  StagedFile staged{.destination = destination, .target = *folder / destination.filename()};
  auto executable = current_executable_path();
  std::error_code code;
  if (executable && fs::canonical(staged.target, code) == *executable && !code) {
    // The new build goes where the old one is, with its permission bits, so that the
    // restart can run it.
    staged.target = *executable;
    staged.executable = true;
  } else if (is_folder(staged.target)) {
    if (auto replaced = replace_folder(staged.target, entry, journal); !replaced) {
      return fail(replaced.error());
    }
  } else {
    staged.target = write_target(client_directory, staged.target);
  }
  auto mode = permission_bits(staged.target);
  staged.partial = partial_path(staged.target.parent_path(), entry);
  fs::remove(staged.partial, code);  // a leftover of a killed run, or a link planted there
  auto file = kolvex::File::create_new(staged.partial);
  if (!file) return fail(Error::on_file("Cannot create", staged.partial, file.error().display()));
  journal.created_file(staged.partial);
  if (auto extracted = patch.extract_to(name, *file); !extracted) {
    return fail(Error::on_file("Cannot write", staged.partial, extracted.error().display()));
  }
  if (mode && ::fchmod(file->fd(), *mode) != 0) {
    return fail(Error::on_file("Cannot set the permissions of", staged.partial,
                               kolvex::last_io_error().display()));
  }
  return staged;
}

// Renames the staged file over its target. The file it replaces keeps a second name
// until the installation is complete; a running executable is moved aside for good.
Result<void> place_file(const StagedFile& staged, std::size_t entry, InstallJournal& journal) {
  std::error_code code;
  bool moved_aside = false;
  bool replaces = false;
  if (staged.executable) {
    auto moved = move_running_executable_aside(staged.target);
    if (!moved) return fail(std::move(moved.error()));
    if (*moved) journal.moved_for_good((*moved)->executable, (*moved)->aside);
    moved_aside = moved->has_value();
  }
  if (!moved_aside && exists_itself(staged.target)) {
    auto backup = aside_path(staged.target.parent_path(), entry);
    fs::remove(backup, code);
    if (::linkat(AT_FDCWD, staged.target.c_str(), AT_FDCWD, backup.c_str(), 0) != 0) {
      return fail(Error::on_file("Cannot keep the old content of", staged.target,
                                 kolvex::last_io_error().display()));
    }
    journal.linked_aside(staged.target, backup);
    replaces = true;
  }
  fs::rename(staged.partial, staged.target, code);
  if (code) return fail(Error::on_file("Cannot rename", staged.partial, code.message()));
  if (!replaces) journal.created_file(staged.target);
  return {};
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
  // Two files at one place, or a file where another needs its folder, cannot both be
  // installed; the names differ in their separators, say ("a\\b" and "a/b").
  std::map<fs::path, std::string_view> files;
  for (const auto& [entry, destination] : plan) {
    if (entry->is_removed) continue;
    auto [other, added] = files.emplace(destination.lexically_normal(), entry->relative_path);
    if (!added) {
      return fail(Error("Patch entries '" + std::string(other->second) + "' and '" +
                        entry->relative_path + "' name the same file"));
    }
  }
  for (const auto& [destination, name] : files) {
    for (auto folder = destination.parent_path();
         folder.has_relative_path() && folder != folder.parent_path();
         folder = folder.parent_path()) {
      if (auto other = files.find(folder); other != files.end()) {
        return fail(Error("Patch entry '" + std::string(name) + "' needs the folder that '" +
                          std::string(other->second) + "' names as a file"));
      }
    }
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
  // Every change is recorded, and undone when a later step fails.
  InstallJournal journal;
  for (std::size_t i = 0; i < plan->size(); ++i) {
    const auto& [entry, destination] = (*plan)[i];
    if (!entry->is_removed) continue;
    remove_entry(client_directory, destination, i, journal);
  }
  std::vector<std::pair<std::size_t, StagedFile>> staged;
  for (std::size_t i = 0; i < plan->size(); ++i) {
    const auto& [entry, destination] = (*plan)[i];
    if (entry->is_removed) continue;
    auto file = stage_file(client_directory, patch, entry->relative_path, destination, i, journal);
    if (!file) return fail(std::move(file.error()));
    staged.emplace_back(i, std::move(*file));
  }
  std::optional<fs::path> replacement;
  std::vector<fs::path> written;
  for (const auto& [i, file] : staged) {
    if (auto placed = place_file(file, i, journal); !placed) return fail(std::move(placed.error()));
    if (file.executable) replacement = file.destination;
    written.push_back(file.target);
  }
  if (auto synced = file_system->sync(written); !synced) return fail(synced.error());
  journal.commit();
  return replacement;
}

}  // namespace ormlyn::patcher
