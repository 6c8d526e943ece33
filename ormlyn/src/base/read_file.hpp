#pragma once
// Opening and reading files of outside input: regular files only, bounded in size.

#include <cerrno>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "kolvex/file.hpp"

namespace ormlyn {

// Far beyond any configuration, and small enough to hold in memory twice over.
inline constexpr std::uint64_t max_whole_file_size = std::uint64_t{64} << 20;

// Why a file could not be opened or read.
struct FileError {
  enum class Kind {
    System,      // a call failed with `system_error`
    NotRegular,  // a FIFO, a device, a folder or a socket is in the file's place
    TooLarge,    // the file holds more than the reader takes
  };
  Kind kind = Kind::System;
  int system_error = 0;  // errno of the failed call
  std::string text;      // the reason, as the user reads it
  // Nothing by that name: the file or a folder on its path does not exist.
  bool missing() const noexcept { return system_error == ENOENT || system_error == ENOTDIR; }
};

// Opens `path` with the open(2) `flags` (close-on-exec added) when a regular file is
// there. Nothing in its place is waited for or read from: a FIFO, a device or a folder
// is refused ("not a regular file", or the system's text for a folder) instead of
// blocking the caller or feeding it without end.
[[nodiscard]] std::expected<kolvex::File, FileError> open_regular_file(
    const std::filesystem::path& path, int flags);

// The content of the regular file at `path`. A file larger than `max_size` is refused
// before anything is read: a huge or sparse file would otherwise take the process's
// memory, or end it.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, FileError> read_regular_file(
    const std::filesystem::path& path, std::uint64_t max_size);

// open_regular_file for a file the program keeps to itself (a download, what is
// recorded beside it): a symbolic link in its place is refused ("a symbolic link")
// rather than followed, and so is a file that has other names, a hard link, whose
// writes would reach a file elsewhere.
[[nodiscard]] std::expected<kolvex::File, FileError> open_sole_file(
    const std::filesystem::path& path, int flags);

// read_regular_file through open_sole_file.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, FileError> read_sole_file(
    const std::filesystem::path& path, std::uint64_t max_size);

// The file's content; on failure "Cannot read {path}" caused by the reason of
// read_regular_file, with max_whole_file_size as the bound.
[[nodiscard]] Result<std::vector<std::uint8_t>> read_whole_file(const std::filesystem::path& path);

}  // namespace ormlyn
