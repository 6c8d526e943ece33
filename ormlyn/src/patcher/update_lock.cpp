#include "patcher/update_lock.hpp"

#include "patcher/patching_job.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace ormlyn::patcher {
namespace {

std::string system_error_text(int error) {
  return std::error_code(error, std::system_category()).message();
}

}  // namespace

UpdateLock::~UpdateLock() {
  if (fd_ >= 0) ::close(fd_);
}

void UpdateLock::unlock() noexcept {
  if (fd_ >= 0) ::flock(fd_, LOCK_UN);
}

Result<UpdateLock> take_update_lock(const std::filesystem::path& lock_file) {
  const int fd =
      ::open(lock_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) {
    return fail(Error::on_file("Cannot open", lock_file, system_error_text(errno)));
  }
  UpdateLock lock(fd);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    if (error == EWOULDBLOCK) return fail("the file is already locked");
    return fail("I/O error: " + system_error_text(error));
  }
  return lock;
}

Result<UpdateLock> take_update_lock(const PatchingJob& job) {
  auto path = job.patcher_file("lock");
  if (!path) return fail(path.error());
  return take_update_lock(*path);
}

}  // namespace ormlyn::patcher
