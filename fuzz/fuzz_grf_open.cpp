// GRF archives from outside: open one, read every entry's stored bytes and rebuild
// its free-space list, as an in-place update would.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>

#include "kolvex/file.hpp"
#include "kolvex/grf/dyn_alloc.hpp"
#include "kolvex/grf/reader.hpp"

namespace {

// One scratch file per process, removed at exit.
const std::filesystem::path& scratch_path() {
  static const std::filesystem::path path = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "fuzz-grf-XXXXXX").string();
    int fd = ::mkstemp(pattern.data());
    if (fd < 0) std::abort();
    ::close(fd);
    std::atexit([] { std::filesystem::remove(scratch_path()); });
    return std::filesystem::path(pattern);
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  {
    auto file = kolvex::File::create(scratch_path());
    if (!file || !file->write_all_at(0, std::span(data, size))) std::abort();
  }
  auto archive = kolvex::GrfArchive::open(scratch_path());
  if (!archive) return 0;
  for (const kolvex::GrfFileEntry& entry : archive->entries()) {
    (void)archive->read_stored_content(entry.relative_path);
  }
  (void)kolvex::list_available_chunks(*archive);
  return 0;
}
