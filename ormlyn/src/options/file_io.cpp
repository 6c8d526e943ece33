#include "options/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <system_error>

#include "base/durable_rename.hpp"
#include "base/read_file.hpp"

namespace ormlyn::options {
namespace {

Error system_error(int code) {
  return Error(std::generic_category().message(code));
}

// Closes the descriptor when the scope ends, whatever the path out of it.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now, reporting the error a deferred write may only show here.
  int close() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result < 0 ? errno : 0;
  }

 private:
  int fd_;
};

int write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    const auto written = ::write(fd, content.data(), content.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    content.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

// A new file beside `path` with a name no other writer uses, hidden so that the
// game's folder looks unchanged while it exists.
std::pair<std::filesystem::path, int> create_temporary_beside(const std::filesystem::path& path) {
  static constexpr std::string_view letters = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  std::uniform_int_distribution<std::size_t> pick(0, letters.size() - 1);
  for (int attempt = 0;; ++attempt) {
    std::string name = "." + path.filename().string() + ".";
    for (int i = 0; i < 8; ++i) name += letters[pick(random)];
    auto temporary = path.parent_path() / name;
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST || attempt == 16) return {temporary, fd < 0 ? -errno : fd};
  }
}

// Writes, syncs and closes the temporary file; 0 or the system's error.
int fill(int fd_number, std::string_view content, const std::optional<mode_t>& mode) {
  Descriptor fd(fd_number);
  if (int error = write_all(fd.get(), content)) return error;
  if (mode && ::fchmod(fd.get(), *mode & 07777) < 0) return errno;
  if (::fsync(fd.get()) < 0) return errno;
  return fd.close();
}

}  // namespace

Result<std::optional<std::string>> read_if_exists(const std::filesystem::path& path) {
  auto content = read_regular_file(path, max_settings_file_size);
  if (!content) {
    if (content.error().missing()) return std::nullopt;
    return fail(std::move(content.error().text));
  }
  return std::string(content->begin(), content->end());
}

Result<void> replace_file(const std::filesystem::path& path, std::string_view content) {
  std::optional<mode_t> mode;
  struct stat old {};
  if (::stat(path.c_str(), &old) == 0) {
    if (::access(path.c_str(), W_OK) < 0) return fail(system_error(errno));
    mode = old.st_mode;
  } else if (errno != ENOENT) {
    return fail(system_error(errno));
  }
  const auto [temporary, fd] = create_temporary_beside(path);
  if (fd < 0) return fail(system_error(-fd));
  if (int error = fill(fd, content, mode)) {
    ::unlink(temporary.c_str());
    return fail(system_error(error));
  }
  auto renamed = patcher::durable_rename(temporary, path);
  // A failed rename leaves the temporary file; after a failed folder sync it is gone.
  if (!renamed) ::unlink(temporary.c_str());
  return renamed;
}

}  // namespace ormlyn::options
