#include "base/temp_directory.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

namespace ormlyn::patcher {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view directory_prefix = "ormlyn-update-";
// Held locked by the update that owns the directory, for as long as it lives.
constexpr std::string_view lock_name = ".owner.lock";

// Waiting longer for a removal than this would hold up a Cancel or a Quit: a slow
// disk can take many seconds to let go of many files it is still writing.
constexpr auto removal_budget = std::chrono::seconds(3);

// Removes `path` with everything in it, then closes `lock_fd` (when not -1), which
// keeps other updates from taking the directory for a stale one meanwhile. Waits at
// most removal_budget: what is left then goes on being removed on a thread of its own,
// and when the process ends first, the next update removes the rest as a stale
// directory.
void remove_within_budget(fs::path path, int lock_fd) noexcept {
  struct Removal {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
  };
  const auto remove = [path, lock_fd] {
    std::error_code ignored;
    fs::remove_all(path, ignored);
    if (lock_fd >= 0) ::close(lock_fd);
  };
  try {
    auto removal = std::make_shared<Removal>();
    std::thread([removal, remove] {
      remove();
      std::lock_guard lock(removal->mutex);
      removal->done = true;
      removal->ended.notify_all();
    }).detach();
    std::unique_lock lock(removal->mutex);
    removal->ended.wait_for(lock, removal_budget, [&] { return removal->done; });
  } catch (const std::system_error&) {
    remove();  // no thread: removed here, however long it takes
  } catch (const std::bad_alloc&) {
    remove();
  }
}

// Removes the update directories under `base` that updates ended by a signal or a
// crash left: this user's own, real directories whose lock no running update holds.
// A directory without a lock is not known to be ours and is left alone.
void remove_stale_directories(const fs::path& base) {
  std::error_code code;
  for (fs::directory_iterator it(base, code), end; !code && it != end; it.increment(code)) {
    const auto& path = it->path();
    if (!path.filename().string().starts_with(directory_prefix)) continue;
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
        status.st_uid != ::geteuid()) {
      continue;
    }
    const int fd = ::open((path / lock_name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      remove_within_budget(path, fd);
    } else {
      ::close(fd);
    }
  }
}

}  // namespace

Result<TempDirectory> TempDirectory::create() {
  std::error_code ec;
  const auto base = std::filesystem::temp_directory_path(ec);
  if (ec) return fail(ec.message());
  remove_stale_directories(base);
  std::string pattern = (base / (std::string(directory_prefix) + "XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) return fail(std::generic_category().message(errno));
  TempDirectory directory{std::filesystem::path(pattern)};
  directory.lock_fd_ = ::open((directory.path_ / lock_name).c_str(),
                              O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (directory.lock_fd_ < 0 || ::flock(directory.lock_fd_, LOCK_EX | LOCK_NB) != 0) {
    return fail(std::generic_category().message(errno));
  }
  return directory;
}

TempDirectory& TempDirectory::operator=(TempDirectory&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::move(other.path_);
    other.path_.clear();
    lock_fd_ = std::exchange(other.lock_fd_, -1);
  }
  return *this;
}

TempDirectory::~TempDirectory() {
  remove();
}

void TempDirectory::remove() noexcept {
  if (path_.empty()) return;
  remove_within_budget(std::exchange(path_, {}), std::exchange(lock_fd_, -1));
}

}  // namespace ormlyn::patcher
