/*
 * Replaces a file atomically. A hidden work file is made with mkstemp in the target's own folder
 * and given the target's permissions. The caller's function fills it, then it is synced, renamed
 * over the target, and the folder synced. On failure the work file is unlinked.
 */
#include "output_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include "kolvex/error.hpp"
#include "kolvex/file.hpp"

namespace kolvex::tool {

namespace fs = std::filesystem;

namespace {

std::string in_quotes(const fs::path& path) {
  return "'" + path.string() + "'";
}

// Keeps all mode bits (07777) of an existing regular file; otherwise 0666 minus the creation mask,
// e.g. mask 022 gives 0644.
mode_t mode_for(const fs::path& path) {
  struct stat existing {};
  if (::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
    return existing.st_mode & 07777;
  }
  // umask can only be read by setting it, so it is set to 0 and restored at once.
  mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

std::expected<void, std::string> write_through_work_file(const fs::path& path,
                                                         const WriteWorkFile& write) {
  auto directory = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  std::string work = (directory / ("." + path.filename().string() + ".XXXXXX")).string();
  // mkstemp fills in the Xs of `work` in place and creates the file with mode 0600, hence the
  // fchmod below.
  int fd = ::mkstemp(work.data());
  if (fd < 0) return std::unexpected(in_quotes(work) + ": " + last_io_error().display());
  auto written = [&]() -> std::expected<void, std::string> {
    File file(fd);
    if (::fchmod(file.fd(), mode_for(path)) != 0) {
      return std::unexpected(in_quotes(work) + ": " + last_io_error().display());
    }
    if (auto filled = write(work); !filled) return filled;
    // `write` may have replaced the file it was given; the name is what counts.
    auto filled = File::open_read(work);
    auto synced = filled ? filled->sync() : fail(filled.error());
    if (!synced) return std::unexpected(in_quotes(work) + ": " + synced.error().display());
    if (::rename(work.c_str(), path.c_str()) != 0) {
      return std::unexpected(in_quotes(path) + ": " + last_io_error().display());
    }
    return {};
  }();
  if (!written) {
    ::unlink(work.c_str());
    return written;
  }
  if (auto dir = File::open_read(directory)) (void)dir->sync();  // durability only
  return {};
}

}  // namespace kolvex::tool
