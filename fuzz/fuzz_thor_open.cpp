// Opens the input as a THOR archive, then reads every entry (content, stored bytes)
// and runs the integrity test: none of it may crash, hang or leak.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "kolvex/file.hpp"
#include "kolvex/thor/reader.hpp"

namespace {

// One scratch file per fuzzing process, rewritten for every input. Its name is
// removed at once, so nothing is left behind however the process ends; the
// archive opens it again through /proc.
kolvex::File& scratch_file() {
  static kolvex::File file = [] {
    std::string pattern = "/tmp/fuzz_thor_open_XXXXXX";
    int fd = ::mkstemp(pattern.data());
    if (fd < 0) std::abort();
    ::unlink(pattern.c_str());
    return kolvex::File(fd);
  }();
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto& file = scratch_file();
  if (::ftruncate(file.fd(), 0) != 0) std::abort();
  if (!file.write_all_at(0, {data, size})) std::abort();
  auto path = "/proc/self/fd/" + std::to_string(file.fd());
  auto archive = kolvex::ThorArchive::open(path);
  if (!archive) return 0;
  // Each read is bounded by what its entry declares, but thousands of entries may
  // all declare the same bomb; reading them all is slow, not a fault, so such
  // inputs are only opened.
  std::uint64_t declared = 0;
  for (const auto* entry : archive->entries()) declared += entry->size + entry->size_compressed;
  if (declared > (std::uint64_t{64} << 20)) return 0;
  for (const auto* entry : archive->entries()) {
    (void)archive->read_file_content(entry->relative_path);
    (void)archive->read_stored_content(entry->relative_path);
  }
  (void)archive->is_intact();
  return 0;
}
