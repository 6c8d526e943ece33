/*
 * Opens the lock file without following links and takes a non-blocking exclusive flock on its
 * descriptor. The lock lasts as long as the UpdateLock that owns that descriptor, or until unlock
 * is called.
 */
#include "patcher/update_lock.hpp"

#include "base/read_file.hpp"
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

void UpdateLock::unlock() noexcept {
  // A negative descriptor, as in an object that was moved from, is left untouched.
  if (file_.fd() >= 0) ::flock(file_.fd(), LOCK_UN);
}

Result<UpdateLock> take_update_lock(const std::filesystem::path& lock_file) {
  auto file = open_regular_file(lock_file, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW);
  if (!file) return fail(Error::on_file("Cannot open", lock_file, file.error().text));
  UpdateLock lock(std::move(*file));
  if (::flock(lock.file_.fd(), LOCK_EX | LOCK_NB) != 0) {
    // errno is saved at once so that the message describes this flock failure and not some later
    // call's.
    const int error = errno;
    // EWOULDBLOCK means another open file holds the lock, and every other errno becomes an I/O
    // error.
    if (error == EWOULDBLOCK) {
      return fail("another update holds the client: the file is already locked");
    }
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
