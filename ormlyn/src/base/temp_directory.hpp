#pragma once
// The update's own directory for downloaded patches: fresh, private, and removed
// with everything in it when the update lets go of it.

#include <filesystem>

#include "base/error.hpp"

namespace ormlyn::patcher {

class TempDirectory {
 public:
  // A new directory (mode 0700) under the system's temporary location ($TMPDIR when
  // set, else /tmp).
  [[nodiscard]] static Result<TempDirectory> create();

  TempDirectory(TempDirectory&& other) noexcept : path_(std::move(other.path_)) {
    other.path_.clear();
  }
  TempDirectory& operator=(TempDirectory&& other) noexcept;
  TempDirectory(const TempDirectory&) = delete;
  TempDirectory& operator=(const TempDirectory&) = delete;
  // Removes the directory and its content; a failure to remove is ignored.
  ~TempDirectory();

  const std::filesystem::path& path() const noexcept { return path_; }

 private:
  explicit TempDirectory(std::filesystem::path path) : path_(std::move(path)) {}
  void remove() noexcept;

  std::filesystem::path path_;
};

}  // namespace ormlyn::patcher
