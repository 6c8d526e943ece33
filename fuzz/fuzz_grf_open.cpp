// GRF archives from outside: open one, read every entry's stored bytes and rebuild
// its free-space list, as an in-place update would; then update it in place and check
// that the result reads back with the same entries and no overlapping regions.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "kolvex/file.hpp"
#include "kolvex/grf/builder.hpp"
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

// Drops, grows, shrinks and adds entries in turn, so that every path of the allocator
// is taken on the archive's own layout.
void update_in_place(const kolvex::GrfArchive& archive) {
  std::vector<std::string> names;
  for (const kolvex::GrfFileEntry& entry : archive.entries()) {
    names.emplace_back(entry.relative_path);
    if (names.size() == 64) break;
  }
  auto file = kolvex::File::open_read_write(scratch_path());
  if (!file) std::abort();
  auto builder = kolvex::GrfArchiveBuilder::open_in_place(archive, std::move(*file));
  if (!builder) return;
  std::vector<std::uint8_t> bytes(300, 0xAB);
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::span<const std::uint8_t> stored(bytes.data(), (i * 37) % bytes.size());
    switch (i % 3) {
      case 0: (void)builder->remove_file(names[i]); break;
      case 1: (void)builder->add_raw_entry(names[i], stored, i); break;
      default: (void)builder->add_raw_entry(names[i] + "~", stored, i); break;
    }
  }
  std::size_t expected = builder->entries().size();
  // Offsets past the format's 32 bits are refused; anything else must read back.
  if (!builder->finish()) return;
  auto reopened = kolvex::GrfArchive::open(scratch_path());
  if (!reopened || reopened->entries().size() != expected) std::abort();
  if (!kolvex::list_available_chunks(*reopened)) std::abort();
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
  if (kolvex::list_available_chunks(*archive) && archive->version_major() == 2) {
    update_in_place(*archive);
  }
  return 0;
}
