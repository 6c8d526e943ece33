// GRF archives from outside: open one, read every entry's stored bytes and rebuild
// its free-space list, as an in-place update would; then update it in place and check
// that the result reads back with the same entries and no overlapping regions. A
// crash-safe update must leave the archive on disk reading exactly as before until it
// finishes; a rebuild that copies the entries in runs must read back the same bytes.

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "kolvex/file.hpp"
#include "kolvex/grf/builder.hpp"
#include "kolvex/grf/dyn_alloc.hpp"
#include "kolvex/grf/reader.hpp"

namespace {

// Scratch file N of the process, removed at exit.
template <int N>
const std::filesystem::path& scratch_path() {
  static const std::filesystem::path path = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "fuzz-grf-XXXXXX").string();
    int fd = ::mkstemp(pattern.data());
    if (fd < 0) std::abort();
    ::close(fd);
    std::atexit([] { std::filesystem::remove(scratch_path<N>()); });
    return std::filesystem::path(pattern);
  }();
  return path;
}
const auto& archive_path = scratch_path<0>;
const auto& rebuild_path = scratch_path<1>;

using StoredContents = std::map<std::string, std::vector<std::uint8_t>, std::less<>>;

// The stored bytes of the entries whose regions end within `limit` bytes: a region
// that runs past the file's end reads differently once the file has grown.
StoredContents stored_contents(const kolvex::GrfArchive& archive,
                               std::uint64_t limit = UINT64_MAX) {
  StoredContents contents;
  for (const kolvex::GrfFileEntry& entry : archive.entries()) {
    if (entry.offset > limit || entry.size_compressed_aligned > limit - entry.offset) continue;
    auto stored = archive.read_stored_content(entry.relative_path);
    if (!stored) std::abort();
    contents.emplace(entry.relative_path, std::move(*stored));
  }
  return contents;
}

// Copies every entry into a new archive, in runs of entries in the order of their data.
void rebuild(const kolvex::GrfArchive& archive, const StoredContents& before) {
  std::vector<kolvex::GrfFileEntry> entries(archive.entries().begin(), archive.entries().end());
  std::ranges::sort(entries, {}, &kolvex::GrfFileEntry::offset);
  auto file = kolvex::File::create(rebuild_path());
  if (!file) std::abort();
  auto builder = kolvex::GrfArchiveBuilder::create(std::move(*file));
  if (!builder) std::abort();
  if (!builder->import_raw_entries_from_grf(archive, entries) || !builder->finish()) return;
  auto reopened = kolvex::GrfArchive::open(rebuild_path());
  if (!reopened || stored_contents(*reopened) != before) std::abort();
}

// Drops, grows, shrinks and adds entries in turn, so that every path of the allocator
// is taken on the archive's own layout.
void update_in_place(const kolvex::GrfArchive& archive, kolvex::InPlaceUpdate mode,
                     std::uint64_t before_size) {
  StoredContents before = stored_contents(archive, before_size);
  std::vector<std::string> names;
  for (const kolvex::GrfFileEntry& entry : archive.entries()) {
    names.emplace_back(entry.relative_path);
    if (names.size() == 64) break;
  }
  auto file = kolvex::File::open_read_write(archive_path());
  if (!file) std::abort();
  auto builder = kolvex::GrfArchiveBuilder::open_in_place(archive, std::move(*file), mode);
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
  if (mode == kolvex::InPlaceUpdate::crash_safe) {
    // What a process killed now would leave.
    auto unchanged = kolvex::GrfArchive::open(archive_path());
    if (!unchanged || stored_contents(*unchanged, before_size) != before) std::abort();
  }
  // Offsets past the format's 32 bits are refused; anything else must read back.
  if (!builder->finish()) return;
  auto reopened = kolvex::GrfArchive::open(archive_path());
  if (!reopened || reopened->entries().size() != expected) std::abort();
  if (!kolvex::list_available_chunks(*reopened)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  {
    auto file = kolvex::File::create(archive_path());
    if (!file || !file->write_all_at(0, std::span(data, size))) std::abort();
  }
  auto archive = kolvex::GrfArchive::open(archive_path());
  if (!archive) return 0;
  StoredContents before = stored_contents(*archive);
  rebuild(*archive, before);
  if (kolvex::list_available_chunks(*archive) && archive->version_major() == 2) {
    auto mode = size % 2 ? kolvex::InPlaceUpdate::crash_safe : kolvex::InPlaceUpdate::compact;
    update_in_place(*archive, mode, size);
  }
  return 0;
}
