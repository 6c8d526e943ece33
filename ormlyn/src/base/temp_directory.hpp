#pragma once
// The update's own directory for downloaded patches: fresh, private, and removed
// with everything in it when the update lets go of it.

#include <filesystem>
#include <utility>

#include "base/error.hpp"

namespace ormlyn::patcher {

class TempDirectory {
 public:
  // A new directory (mode 0700) under the system's temporary location ($TMPDIR when
  // set, else /tmp), holding a lock file that it keeps locked while it lives. Removes
  // first the directories that earlier updates killed by a signal left there: the ones
  // whose lock nobody holds (within the same few seconds; the rest goes on in the
  // background).
  [[nodiscard]] static Result<TempDirectory> create();

  TempDirectory(TempDirectory&& other) noexcept
      : path_(std::move(other.path_)), lock_fd_(std::exchange(other.lock_fd_, -1)) {
    other.path_.clear();
  }
  TempDirectory& operator=(TempDirectory&& other) noexcept;
  TempDirectory(const TempDirectory&) = delete;
  TempDirectory& operator=(const TempDirectory&) = delete;
  // Removes the directory and its content, waiting a few seconds at most: a Cancel or
  // a Quit must not wait for a slow disk. What is left by then goes on being removed
  // in the background, and whatever a process ending meanwhile leaves, the next
  // update removes. A failure to remove is ignored.
  ~TempDirectory();

  const std::filesystem::path& path() const noexcept { return path_; }

 private:
  explicit TempDirectory(std::filesystem::path path) : path_(std::move(path)) {}
  void remove() noexcept;

  std::filesystem::path path_;
  int lock_fd_ = -1;
};

}  // namespace ormlyn::patcher
