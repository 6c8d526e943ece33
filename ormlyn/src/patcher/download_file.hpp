#pragma once
// The file side of one patch download: the patch's file in the download folder, the
// version of it the server named (its validator, kept with the file), and where a
// request for the rest of it starts. The file is ours alone: whatever is found in its
// place is never followed out of the folder.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "kolvex/file.hpp"

namespace ormlyn::patcher {

// Whether a validator can go back to the server in an If-Range line: text without
// control characters, which would end the line and add headers of their own.
bool is_validator_text(std::string_view validator);

// A patch's download file, open for reading and writing, with what an earlier
// transfer left in it. Used by one transfer at a time; the calls that touch the disk
// (open, restart, write_at) run on a worker thread.
class DownloadFile {
 public:
  // Opens the file at `path` and reads the version recorded with it, in one go. When
  // nothing usable is there (nothing at all, a symbolic link, a file with other names
  // that writes would reach, a folder), what is there is removed, never followed,
  // and a new file made.
  [[nodiscard]] static Result<DownloadFile> open(const std::filesystem::path& path);

  const std::filesystem::path& path() const noexcept { return path_; }
  kolvex::File& file() noexcept { return file_; }
  // The bytes an earlier transfer left, and the version they belong to: empty when
  // none was recorded or the record cannot be trusted.
  std::uint64_t found_size() const noexcept { return found_size_; }
  const std::string& validator() const noexcept { return validator_; }

  // Where a request goes on from, asking for that version: one byte before the end,
  // so that a file that is already whole is confirmed by a 206 carrying its version
  // (a 416 carries none from many servers). 0, from the start, for a file without a
  // version.
  std::uint64_t resume_from() const noexcept {
    return found_size_ > 0 && !validator_.empty() ? found_size_ - 1 : 0;
  }

  // Starts the file over for a whole body of version `validator` (empty: none, and
  // the file cannot be resumed): the bytes found are cut and the version recorded
  // before any byte of the body lands, so that a file never holds bytes of two
  // versions, even when the process dies between two writes. A new file is not cut:
  // that would make the file system write it out on its own at close.
  [[nodiscard]] Result<void> restart(std::string_view validator);

 private:
  DownloadFile(std::filesystem::path path, kolvex::File file, std::uint64_t found_size,
               std::string validator)
      : path_(std::move(path)),
        file_(std::move(file)),
        found_size_(found_size),
        validator_(std::move(validator)) {}

  std::filesystem::path path_;
  kolvex::File file_;
  std::uint64_t found_size_ = 0;
  std::string validator_;
};

}  // namespace ormlyn::patcher
