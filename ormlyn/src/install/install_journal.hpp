#pragma once
// What an installation into the client directory has changed so far, so that a failure
// at any step can put every change back: a failed installation leaves the directory as
// it was. Nothing is deleted before the installation is complete: files it removes or
// replaces are first moved aside (or linked aside) beside where they were, and deleted
// only by commit(). Used by one installation on the patching thread.

#include <filesystem>
#include <vector>

namespace ormlyn::patcher {

class InstallJournal {
 public:
  InstallJournal() = default;
  InstallJournal(const InstallJournal&) = delete;
  InstallJournal& operator=(const InstallJournal&) = delete;
  // Rolls back whatever commit() has not made final.
  ~InstallJournal() { roll_back(); }

  // `from` was renamed to `aside`, to be deleted once the installation is complete.
  void moved_aside(std::filesystem::path from, std::filesystem::path aside);
  // `from` was renamed to `aside`, which stays after the installation (the running
  // executable, which the process still runs from).
  void moved_for_good(std::filesystem::path from, std::filesystem::path aside);
  // A second name `backup` was made for the file at `target` before `target` is
  // replaced; rolling back renames it over `target` again.
  void linked_aside(std::filesystem::path target, std::filesystem::path backup);
  // The folder did not exist before.
  void created_folder(std::filesystem::path folder);
  // A new file that did not exist before: a partial file, or a file placed where
  // nothing was.
  void created_file(std::filesystem::path file);

  // The paths moved or linked aside, that the installation means to delete.
  bool is_set_aside(const std::filesystem::path& path) const;

  // Makes every change final: deletes what was set aside, errors ignored.
  void commit();
  // Undoes every change, the last one first, errors ignored.
  void roll_back();

 private:
  enum class Kind { moved_aside, moved_for_good, linked_aside, created_folder, created_file };
  struct Change {
    Kind kind;
    std::filesystem::path path;   // the place changed
    std::filesystem::path aside;  // where its old content is, for moves and links
  };
  std::vector<Change> changes_;
};

}  // namespace ormlyn::patcher
