#include "install/grf_archive.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "base/durable_rename.hpp"
#include "base/path_suffix.hpp"
#include "install/enciphered_grf.hpp"
#include "install/patch_entries.hpp"
#include "kolvex/grf/builder.hpp"
#include "kolvex/grf/reader.hpp"

namespace ormlyn::patcher {
namespace {

namespace fs = std::filesystem;

// Where a complete archive is written before it is renamed over `archive`.
fs::path work_file_of(const fs::path& archive) {
  return with_suffix(archive, ".rebuild");
}

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

// Writes the archive that `fill` builds into the work file beside `archive`, syncs it
// and renames it over `archive` with the given permission bits. On any failure the work
// file is removed and `archive` is as it was.
template <class Fill>
Result<void> replace_archive(const fs::path& archive, std::optional<mode_t> mode, Fill fill) {
  auto work = work_file_of(archive);
  remove_quietly(work);
  auto written = [&]() -> Result<void> {
    // A name taken by anything, a link planted there included, is never written through.
    auto file = kolvex::File::create_new(work);
    if (!file) return fail(Error::on_file("Cannot create", work, file.error().display()));
    if (mode && ::fchmod(file->fd(), *mode) != 0) {
      return fail(Error::from(kolvex::last_io_error()));
    }
    auto builder = kolvex::GrfArchiveBuilder::create(std::move(*file));
    if (!builder) return fail_with(builder);
    if (auto filled = fill(*builder); !filled) return filled;
    // Table and header, each synced: the work file is complete on storage.
    if (auto finished = builder->finish(); !finished) return fail_with(finished);
    return {};
  }();
  if (written) written = durable_rename(work, archive);
  if (!written) remove_quietly(work);
  return written;
}

Result<void> create_empty_archive(const fs::path& archive) {
  return replace_archive(archive, std::nullopt,
                         [](kolvex::GrfArchiveBuilder&) -> Result<void> { return {}; });
}

// Version 1.x tables cannot be written back: refused before anything is changed.
Result<void> check_version(const kolvex::GrfArchive& archive) {
  if (archive.version_major() == 2) return {};
  return fail(Error::from(kolvex::Error::serialization("Wrong file format version")));
}

// An archive that cannot be opened: a system failure names the file; an archive
// error keeps its own text as the outermost message, which the update shows alone.
Error cannot_open(const fs::path& path, const kolvex::Error& error) {
  if (error.kind() != kolvex::ErrorKind::IoError) return Error::from(error);
  return Error::on_file("Cannot open", path, error.display());
}

Result<void> update_in_place(const fs::path& path, const kolvex::ThorArchive& patch) {
  std::optional<kolvex::GrfArchiveBuilder> builder;
  {
    auto archive = kolvex::GrfArchive::open(path);
    if (!archive) return fail(cannot_open(path, archive.error()));
    if (auto checked = check_version(*archive); !checked) return checked;
    auto file = kolvex::File::open_read_write(path);
    if (!file) return fail(cannot_open(path, file.error()));
    auto opened = kolvex::GrfArchiveBuilder::open_in_place(*archive, std::move(*file),
                                                           kolvex::InPlaceUpdate::crash_safe);
    if (!opened) return fail_with(opened);
    builder.emplace(std::move(*opened));
  }
  for (const auto* entry : entries_to_install(patch)) {
    if (entry->is_removed) {
      (void)builder->remove_file(entry->relative_path);
      continue;
    }
    if (auto imported = builder->import_raw_entry_from_thor(patch, entry->relative_path);
        !imported) {
      // A patch goes in whole or not at all: nothing imported so far is listed on
      // disk, so giving the update up leaves the archive exactly as it was.
      (void)builder->abandon();
      return fail_with(imported);
    }
  }
  if (auto finished = builder->finish(); !finished) return fail_with(finished);
  return {};
}

Result<void> rebuild(const fs::path& path, const kolvex::ThorArchive& patch) {
  auto old = kolvex::GrfArchive::open(path);
  if (!old) return fail(cannot_open(path, old.error()));
  if (auto checked = check_version(*old); !checked) return checked;
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return fail(Error::from(kolvex::last_io_error()));

  auto installed = entries_to_install(patch);
  // Names the patch replaces or removes.
  std::unordered_set<std::string_view> from_patch;
  for (const auto* entry : installed) from_patch.insert(entry->relative_path);
  // The old archive's entries that stay, in the order of their data: runs of them with
  // no gap between are copied in one piece, and the old archive is read front to back.
  std::vector<kolvex::GrfFileEntry> kept;
  for (const kolvex::GrfFileEntry& entry : old->entries()) {
    if (!from_patch.contains(entry.relative_path)) kept.push_back(entry);
  }
  std::ranges::sort(kept, {}, &kolvex::GrfFileEntry::offset);

  return replace_archive(
      path, status.st_mode & 0777, [&](kolvex::GrfArchiveBuilder& builder) -> Result<void> {
        if (auto copied = builder.import_raw_entries_from_grf(*old, kept); !copied) {
          return fail_with(copied);
        }
        for (const auto* entry : installed) {
          if (entry->is_removed) continue;
          auto copied = builder.import_raw_entry_from_thor(patch, entry->relative_path);
          if (!copied) return fail_with(copied);
        }
        return {};
      });
}

Result<void> update(bool in_place, const fs::path& path, const kolvex::ThorArchive& patch) {
  // A killed rebuild leaves its work file behind; it holds nothing worth keeping.
  remove_quietly(work_file_of(path));
  return in_place ? update_in_place(path, patch) : rebuild(path, patch);
}

}  // namespace

Result<void> apply_patch_to_grf(bool in_place, bool create_grf, const fs::path& archive,
                                const kolvex::ThorArchive& patch) {
  if (auto checked = check_entries(patch, entries_to_install(patch)); !checked) return checked;
  std::error_code code;
  auto size = fs::file_size(archive, code);
  // Only an archive that is not there is created: any other failure to look at it could
  // hide an archive that an empty one would replace.
  if (code == std::errc::no_such_file_or_directory && create_grf) {
    if (auto created = create_empty_archive(archive); !created) return created;
    size = fs::file_size(archive, code);
  }
  if (code) return fail(Error::on_file("Cannot read", archive, code.message()));

  auto encrypted = is_encrypted_grf(archive, size);
  if (!encrypted) return fail(std::move(encrypted.error()));
  if (!*encrypted) return update(in_place, archive, patch);
  return apply_patch_to_encrypted_grf(
      archive, [&](const fs::path& work_copy) { return update(in_place, work_copy, patch); });
}

}  // namespace ormlyn::patcher
