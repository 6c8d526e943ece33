/*
 * Wraps a POSIX file descriptor with positional reads and writes that leave the descriptor's
 * offset alone, open helpers that set close-on-exec, and a range copy that tries an in-kernel copy
 * before a buffered loop. File owns its descriptor. A moved-from File holds -1, and move
 * assignment and the destructor close only non-negative descriptors.
 */
#include "kolvex/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "io/kernel_copy.hpp"

namespace kolvex {
namespace {

Result<File> open_with(const std::filesystem::path& path, int flags) {
  // The 0666 mode matters only when O_CREAT creates the file, and the umask still applies.
  int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  if (fd < 0) return fail(last_io_error());
  return File(fd);
}

}  // namespace

Result<File> File::open_read(const std::filesystem::path& path) {
  return open_with(path, O_RDONLY);
}
Result<File> File::open_read_write(const std::filesystem::path& path) {
  return open_with(path, O_RDWR);
}
Result<File> File::create(const std::filesystem::path& path) {
  return open_with(path, O_RDWR | O_CREAT | O_TRUNC);
}
Result<File> File::create_new(const std::filesystem::path& path) {
  // Fails if the path exists, or if its last component is a symbolic link.
  return open_with(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW);
}

File& File::operator=(File&& other) noexcept {
  // Without this check, self-assignment would close the descriptor and then keep it.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

// pread may return fewer bytes than asked, so it loops and retries EINTR. A return of 0 means end
// of file, so the count returned can be short.
Result<std::size_t> File::read_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
  std::size_t done = 0;
  while (done < out.size()) {
    // Offsets above INT64_MAX do not fit off_t.
    if (offset + done > static_cast<std::uint64_t>(INT64_MAX)) break;  // past any file's end
    ssize_t n =
        ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_io_error());
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

Result<void> File::read_exact_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
  auto n = read_at(offset, out);
  if (!n) return fail(n.error());
  if (*n != out.size()) return fail(Error::io("failed to fill whole buffer"));
  return {};
}

Result<std::vector<std::uint8_t>> File::read_up_to(std::uint64_t offset,
                                                   std::uint64_t length) const {
  // Never allocate more than the file can supply: lengths come from untrusted headers.
  auto total = size();
  if (!total) return fail(total.error());
  // A file of 100 bytes read at offset 90 for 1000 bytes gives a 10-byte buffer. An offset at or
  // past the end gives an empty one.
  std::uint64_t available = offset < *total ? *total - offset : 0;
  std::vector<std::uint8_t> buffer(std::min(length, available));
  auto n = read_at(offset, buffer);
  if (!n) return fail(n.error());
  buffer.resize(*n);
  return buffer;
}

Result<void> File::write_all_at(std::uint64_t offset, std::span<const std::uint8_t> data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n =
        ::pwrite(fd_, data.data() + done, data.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_io_error());
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

Result<void> File::copy_range_to(std::uint64_t offset, std::uint64_t length, File& destination,
                                 std::uint64_t destination_offset) const {
  std::uint64_t in = offset;
  std::uint64_t out = destination_offset;
  // Advances in and out past what the kernel copied. The loop below copies the rest in chunks of
  // at most 1 MiB, and the buffer is empty when nothing is left.
  auto copied = detail::copy_in_kernel(fd_, in, destination.fd_, out, length);
  if (!copied) return fail(copied.error());
  std::uint64_t left = length - *copied;
  std::vector<std::uint8_t> buffer(std::min<std::uint64_t>(left, std::uint64_t{1} << 20));
  while (left > 0) {
    auto chunk = std::span(buffer).first(std::min<std::uint64_t>(left, buffer.size()));
    if (auto read = read_exact_at(in, chunk); !read) return read;
    if (auto written = destination.write_all_at(out, chunk); !written) return written;
    in += chunk.size();
    out += chunk.size();
    left -= chunk.size();
  }
  return {};
}

Result<std::uint64_t> File::size() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return fail(last_io_error());
  return static_cast<std::uint64_t>(st.st_size);
}

Result<std::uint64_t> File::position() const {
  // The only call here that uses the shared offset; the positional reads and writes do not move
  // it.
  off_t pos = ::lseek(fd_, 0, SEEK_CUR);
  if (pos < 0) return fail(last_io_error());
  return static_cast<std::uint64_t>(pos);
}

Result<void> File::sync() {
  if (::fsync(fd_) != 0) return fail(last_io_error());
  return {};
}

}  // namespace kolvex
