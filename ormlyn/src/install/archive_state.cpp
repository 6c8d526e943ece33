/*
 * Builds a fingerprint of an archive's committed state from its identity on disk and its header
 * bytes.
 */
#include "install/archive_state.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstdint>

#include "kolvex/file.hpp"
#include "kolvex/grf/reader.hpp"

namespace ormlyn::patcher {

Result<std::string> archive_state(const std::filesystem::path& archive) {
  auto file = kolvex::File::open_read(archive);
  if (!file && file.error().kind() == kolvex::ErrorKind::IoError &&
      file.error().io_code() == std::errc::no_such_file_or_directory) {
    return "absent";
  }
  if (!file) return fail(Error::on_file("Cannot read", archive, file.error().display()));
  struct stat status {};
  if (::fstat(file->fd(), &status) != 0) {
    return fail(Error::on_file("Cannot read", archive, kolvex::last_io_error().display()));
  }
  std::array<std::uint8_t, kolvex::grf_header_size> header{};
  auto read = file->read_at(0, header);
  if (!read) return fail(Error::on_file("Cannot read", archive, read.error().display()));
  // For device 2049, inode 12 and a header read in full, the result is "2049:12:" followed by 92
  // hex digits.
  std::string state = fmt::format("{}:{}:", status.st_dev, status.st_ino);
  // Only the bytes actually read are turned into hex, so a file shorter than the header gives a
  // shorter string.
  for (std::size_t i = 0; i < *read; ++i) state += fmt::format("{:02x}", header[i]);
  return state;
}

}  // namespace ormlyn::patcher
