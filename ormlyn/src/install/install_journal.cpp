/*
 * Records each change an installation makes, in order. commit() deletes only what was set aside,
 * and roll_back() undoes every change from the last to the first. Moves and links keep the old
 * content at `aside`, while created folders and files need only their own path. Both methods empty
 * the list, so the destructor's roll_back after a commit does nothing.
 */
#include "install/install_journal.hpp"

#include <algorithm>
#include <system_error>

namespace ormlyn::patcher {

namespace fs = std::filesystem;

void InstallJournal::moved_aside(fs::path from, fs::path aside) {
  changes_.push_back({Kind::moved_aside, std::move(from), std::move(aside)});
}

void InstallJournal::moved_for_good(fs::path from, fs::path aside) {
  changes_.push_back({Kind::moved_for_good, std::move(from), std::move(aside)});
}

void InstallJournal::linked_aside(fs::path target, fs::path backup) {
  changes_.push_back({Kind::linked_aside, std::move(target), std::move(backup)});
}

void InstallJournal::created_folder(fs::path folder) {
  changes_.push_back({Kind::created_folder, std::move(folder), {}});
}

void InstallJournal::created_file(fs::path file) {
  changes_.push_back({Kind::created_file, std::move(file), {}});
}

bool InstallJournal::is_set_aside(const fs::path& path) const {
  // Only moved_aside and linked_aside count, because a moved_for_good path stays after the
  // installation.
  return std::ranges::any_of(changes_, [&](const Change& change) {
    return (change.kind == Kind::moved_aside || change.kind == Kind::linked_aside) &&
           change.aside == path;
  });
}

void InstallJournal::commit() {
  std::error_code ignored;
  for (const auto& change : changes_) {
    // remove_all also deletes a folder that was moved aside, along with its content.
    if (change.kind == Kind::moved_aside) fs::remove_all(change.aside, ignored);
    if (change.kind == Kind::linked_aside) fs::remove(change.aside, ignored);
  }
  changes_.clear();
}

void InstallJournal::roll_back() {
  std::error_code ignored;
  // Reverse order matters: a file created inside a created folder must be removed first, since
  // remove deletes only an empty folder.
  for (auto change = changes_.rbegin(); change != changes_.rend(); ++change) {
    switch (change->kind) {
      case Kind::moved_aside:
      // moved_for_good is undone like moved_aside; the two differ only in what commit() does.
      case Kind::moved_for_good: fs::rename(change->aside, change->path, ignored); break;
      case Kind::linked_aside:
        fs::rename(change->aside, change->path, ignored);
        // Renaming one name of a file over another of the same file changes nothing.
        fs::remove(change->aside, ignored);
        break;
      case Kind::created_folder: fs::remove(change->path, ignored); break;
      case Kind::created_file: fs::remove(change->path, ignored); break;
    }
  }
  changes_.clear();
}

}  // namespace ormlyn::patcher
