#pragma once
// Bringing many files to storage at once. On Linux one flush of the whole file system
// (sync_file_system_linux.cpp) costs one journal commit where a sync per file would
// cost one each; elsewhere each file and each directory naming one is synced in turn
// (sync_file_system_mac.cpp).

#include <filesystem>
#include <span>

#include "base/error.hpp"
#include "kolvex/file.hpp"

namespace ormlyn {

class FileSystemSync {
 public:
  // Opened before the files are written, on a directory of their file system (the
  // working directory when empty): on Linux, a write-back that fails after open(), even
  // of a file closed since, makes sync() fail.
  [[nodiscard]] static Result<FileSystemSync> open(const std::filesystem::path& directory);
  // Returns once `written`, the files written since open(), and the directories that
  // name them are on storage.
  [[nodiscard]] Result<void> sync(std::span<const std::filesystem::path> written) const;

 private:
  FileSystemSync(kolvex::File handle, std::filesystem::path directory)
      : handle_(std::move(handle)), directory_(std::move(directory)) {}
  kolvex::File handle_;
  std::filesystem::path directory_;  // for messages
};

}  // namespace ormlyn
