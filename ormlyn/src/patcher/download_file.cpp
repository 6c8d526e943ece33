#include "patcher/download_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "base/atomic_write.hpp"
#include "base/file_attribute.hpp"
#include "base/read_file.hpp"
#include "patcher/download_folder.hpp"

namespace ormlyn::patcher {
namespace {

// The name of the version kept with the file, where its file system keeps such values.
constexpr std::string_view validator_attribute = "ormlyn.validator";
// Far longer than any ETag or date a server sends.
constexpr std::size_t max_validator_size = 1024;

// The version recorded with the open file `fd` at `path`, or nothing when none can be
// trusted. Where the file system keeps no values with files (or the file came from a
// launcher that did not use them), it is the file beside the patch, which must be
// ours alone too.
std::string read_validator(int fd, const std::filesystem::path& path) {
  auto kept = read_file_attribute(fd, validator_attribute, max_validator_size);
  std::string validator;
  if (kept.outcome == AttributeOutcome::Done) {
    validator = std::move(kept.value);
  } else if (auto beside = read_sole_file(validator_path(path), max_validator_size)) {
    validator.assign(beside->begin(), beside->end());
  }
  return is_validator_text(validator) ? validator : std::string();
}

}  // namespace

bool is_validator_text(std::string_view validator) {
  return !validator.empty() &&
         std::ranges::none_of(validator, [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

Result<DownloadFile> DownloadFile::open(const std::filesystem::path& path) {
  auto found = open_sole_file(path, O_RDWR);
  if (found) {
    auto size = found->size();
    if (!size) return fail(Error::from(size.error()).context("Failed to open download file"));
    std::string validator = *size > 0 ? read_validator(found->fd(), path) : std::string();
    return DownloadFile(path, std::move(*found), *size, std::move(validator));
  }
  if (!found.error().missing()) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
    std::filesystem::remove(validator_path(path), ignored);
  }
  auto created = kolvex::File::create_new(path);
  if (!created) return fail(Error::from(created.error()).context("Failed to create download file"));
  return DownloadFile(path, std::move(*created), 0, {});
}

Result<void> DownloadFile::restart(std::string_view validator) {
  if (found_size_ > 0 && ::ftruncate(file_.fd(), 0) != 0) {
    return fail(Error::io(std::error_code(errno, std::generic_category())));
  }
  found_size_ = 0;
  validator_ = is_validator_text(validator) ? std::string(validator) : std::string();
  // An empty value too: a version recorded before must not outlive the bytes it named.
  switch (write_file_attribute(file_.fd(), validator_attribute, validator_)) {
    case AttributeOutcome::Done: return {};
    case AttributeOutcome::Unsupported: break;
    case AttributeOutcome::Absent:
    case AttributeOutcome::Failed:
      return fail(Error::io(std::error_code(errno, std::generic_category())));
  }
  // The file beside it needs no sync: one lost to a power cut only makes the file
  // start over.
  const auto beside = validator_path(path_);
  std::error_code ignored;
  std::filesystem::remove(beside, ignored);
  if (validator_.empty()) return {};
  return write_file_atomically(beside, validator_, Durability::Renamed);
}

}  // namespace ormlyn::patcher
