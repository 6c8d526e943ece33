#pragma once
// The update lock: an advisory exclusive lock on the launcher's "lock" file in the
// client directory, held for a whole job so two launcher processes never patch one
// client at once. It does not guard against other programs.

#include <filesystem>
#include <utility>

#include "base/error.hpp"
#include "kolvex/file.hpp"

namespace ormlyn::patcher {

struct PatchingJob;

// The open, locked lock file. Owned by the job that took it; closing the file
// releases the lock too. The file is never deleted.
class UpdateLock {
 public:
  UpdateLock(UpdateLock&& other) noexcept = default;
  UpdateLock& operator=(UpdateLock&&) = delete;
  UpdateLock(const UpdateLock&) = delete;

  // Unlocks, ignoring a failure; the file stays open until destruction.
  void unlock() noexcept;

 private:
  friend Result<UpdateLock> take_update_lock(const std::filesystem::path& lock_file);
  explicit UpdateLock(kolvex::File file) : file_(std::move(file)) {}
  kolvex::File file_;
};

// Creates or truncates the lock file (0666 before the umask) and locks it without
// waiting: "another update holds the client (<the lock's full path>): the file is
// already locked" when another open file holds the lock, "I/O error: ..." for any
// other refusal, the system's error when the file cannot be opened. A symbolic link in
// the lock file's place is refused, never written through; so is anything but a
// regular file, with "not a regular file" (a FIFO would stall the update). The
// descriptor is not inherited by programs the process starts.
// Every writer of a client directory (the launcher's jobs, `ormlyn-tool apply`) takes it.
[[nodiscard]] Result<UpdateLock> take_update_lock(const std::filesystem::path& lock_file);
// The lock of the launcher the job works for; the error of get_patcher_name when its
// name cannot be found.
[[nodiscard]] Result<UpdateLock> take_update_lock(const PatchingJob& job);

}  // namespace ormlyn::patcher
