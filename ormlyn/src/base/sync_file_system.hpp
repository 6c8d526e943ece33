#pragma once
// Bringing a whole file system to storage at once (sync_file_system_linux.cpp,
// sync_file_system_mac.cpp): after writing thousands of files, one flush costs one
// journal commit where a sync per file would cost one each.

#include <filesystem>

#include "base/error.hpp"
#include "kolvex/file.hpp"

namespace ormlyn {

// A flush of the file system that holds a directory, opened before the files it is to
// bring to storage are written: on Linux, a write-back that fails after open(), even of
// a file closed since, makes sync() fail.
class FileSystemSync {
 public:
  // `directory` empty: the working directory.
  [[nodiscard]] static Result<FileSystemSync> open(const std::filesystem::path& directory);
  [[nodiscard]] Result<void> sync() const;

 private:
  FileSystemSync(kolvex::File handle, std::filesystem::path directory)
      : handle_(std::move(handle)), directory_(std::move(directory)) {}
  kolvex::File handle_;
  std::filesystem::path directory_;  // for messages
};

// Flushes the file system that holds `directory` (the working directory when empty).
[[nodiscard]] Result<void> sync_file_system(const std::filesystem::path& directory);

}  // namespace ormlyn
