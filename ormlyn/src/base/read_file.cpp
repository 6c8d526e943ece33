/*
 * Opens and reads files from outside input and refuses anything that is not a regular file. The
 * open is non-blocking so that a FIFO or a device cannot stall it, fstat then checks the type, and
 * blocking mode is restored for the reads. open_sole_file also refuses symbolic links and hard
 * links, and both readers cap the size before and during the read. Errors stay FileError values
 * until read_whole_file turns them into an Error.
 */
#include "base/read_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cstdint>
#include <system_error>

namespace ormlyn {
namespace {

constexpr const char* not_regular = "not a regular file";

FileError system_failure(int code) {
  return {FileError::Kind::System, code, std::generic_category().message(code)};
}

FileError from_kolvex(const kolvex::Error& error) {
  // Archive-library failures carry no errno of their own, so they are reported with EIO and the
  // cause text when there is one, the display text otherwise.
  return {FileError::Kind::System, EIO, error.cause().value_or(error.display())};
}

FileError not_regular_file(int code = 0) {
  return {FileError::Kind::NotRegular, code, not_regular};
}

}  // namespace

std::expected<kolvex::File, FileError> open_regular_file(const std::filesystem::path& path,
                                                         int flags) {
  // Non-blocking for the open alone: opening a FIFO would otherwise wait for its other end.
  const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) {
    const int error = errno;
    // A FIFO without a reader, or a device without a driver, when opened for writing.
    if (error == ENXIO) return std::unexpected(not_regular_file(error));
    return std::unexpected(system_failure(error));
  }
  kolvex::File file(fd);
  struct stat status {};
  if (::fstat(fd, &status) != 0) return std::unexpected(system_failure(errno));
  // A folder is refused with the system's own text for EISDIR, unlike the other non-regular types.
  if (S_ISDIR(status.st_mode)) {
    return std::unexpected(
        FileError{FileError::Kind::NotRegular, EISDIR, std::generic_category().message(EISDIR)});
  }
  if (!S_ISREG(status.st_mode)) return std::unexpected(not_regular_file());
  const int status_flags = ::fcntl(fd, F_GETFL);
  // O_NONBLOCK is cleared once the file is known to be regular, so later reads and writes behave
  // as blocking calls.
  if (status_flags < 0 || ::fcntl(fd, F_SETFL, status_flags & ~O_NONBLOCK) != 0) {
    return std::unexpected(system_failure(errno));
  }
  return file;
}

std::expected<kolvex::File, FileError> open_sole_file(const std::filesystem::path& path,
                                                      int flags) {
  auto file = open_regular_file(path, flags | O_NOFOLLOW);
  if (!file) {
    // O_NOFOLLOW makes open fail with ELOOP when the last path element is a symbolic link; that
    // case is reported as a refusal rather than a system failure.
    if (file.error().system_error == ELOOP) {
      return std::unexpected(FileError{FileError::Kind::NotRegular, ELOOP, "a symbolic link"});
    }
    return file;
  }
  struct stat status {};
  if (::fstat(file->fd(), &status) != 0) return std::unexpected(system_failure(errno));
  // A link count above one means the same inode is reachable under another name.
  if (status.st_nlink > 1) {
    return std::unexpected(
        FileError{FileError::Kind::NotRegular, 0, "a file with other names (a hard link)"});
  }
  return file;
}

namespace {

std::expected<std::vector<std::uint8_t>, FileError> read_opened(
    std::expected<kolvex::File, FileError> file, std::uint64_t max_size) {
  if (!file) return std::unexpected(std::move(file.error()));
  auto size = file->size();
  if (!size) return std::unexpected(from_kolvex(size.error()));
  if (*size > max_size) {
    // Limits of 1 MiB and up are shown in whole MiB, rounded down: max_whole_file_size gives "64
    // MiB".
    const auto limit = max_size >= (1u << 20) ? fmt::format("{} MiB", max_size >> 20)
                                              : fmt::format("{} bytes", max_size);
    return std::unexpected(
        FileError{FileError::Kind::TooLarge, 0,
                  fmt::format("the file holds {} bytes, more than the {} allowed", *size, limit)});
  }
  // Bounded again while reading: the file may grow meanwhile.
  auto content = file->read_up_to(0, max_size);
  if (!content) return std::unexpected(from_kolvex(content.error()));
  return std::move(*content);
}

}  // namespace

std::expected<std::vector<std::uint8_t>, FileError> read_regular_file(
    const std::filesystem::path& path, std::uint64_t max_size) {
  return read_opened(open_regular_file(path, O_RDONLY), max_size);
}

std::expected<std::vector<std::uint8_t>, FileError> read_sole_file(
    const std::filesystem::path& path, std::uint64_t max_size) {
  return read_opened(open_sole_file(path, O_RDONLY), max_size);
}

Result<std::vector<std::uint8_t>> read_whole_file(const std::filesystem::path& path) {
  auto content = read_regular_file(path, max_whole_file_size);
  if (!content) return fail(Error(content.error().text).context("Cannot read " + path.string()));
  return std::move(*content);
}

}  // namespace ormlyn
