#include "install/grf_archive.hpp"

#include <sys/stat.h>

#include <optional>
#include <system_error>

#include "base/durable_rename.hpp"
#include "base/free_space.hpp"
#include "base/path_suffix.hpp"
#include "install/enciphered_grf.hpp"
#include "install/enciphered_update.hpp"
#include "install/grf_merge.hpp"
#include "kolvex/grf/builder.hpp"
#include "kolvex/grf/reader.hpp"

namespace ormlyn::patcher {
namespace {

namespace fs = std::filesystem;

// Where a complete archive is written before it is renamed over `archive`.
fs::path work_file_of(const fs::path& archive) {
  return with_suffix(archive, ".rebuild");
}

// Writes the archive that `fill` builds into the work file beside `archive`, syncs it
// and renames it over `archive` with the given permission bits. On any failure the work
// file is removed and `archive` is as it was.
template <class Fill>
Result<void> replace_archive(const fs::path& archive, std::optional<mode_t> mode, Fill fill) {
  auto work = work_file_of(archive);
  remove_work_file(work);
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
  if (!written) remove_work_file(work);
  return written;
}

Result<void> create_empty_archive(const fs::path& archive) {
  return replace_archive(archive, std::nullopt,
                         [](kolvex::GrfArchiveBuilder&) -> Result<void> { return {}; });
}

Result<void> update_in_place(const fs::path& path, const PatchBatch& batch) {
  std::optional<kolvex::GrfArchiveBuilder> builder;
  {
    auto archive = kolvex::GrfArchive::open(path);
    if (!archive) return fail(cannot_open(path, archive.error()));
    if (auto checked = check_updatable(path, *archive); !checked) return checked;
    auto file = kolvex::File::open_read_write(path);
    if (!file) return fail(cannot_open(path, file.error()));
    auto opened = kolvex::GrfArchiveBuilder::open_in_place(*archive, std::move(*file),
                                                           kolvex::InPlaceUpdate::crash_safe);
    if (!opened) return fail_with(opened);
    builder.emplace(std::move(*opened));
  }
  return merge_in_place(*builder, batch);
}

Result<void> rebuild(const fs::path& path, const PatchBatch& batch) {
  auto old = kolvex::GrfArchive::open(path);
  if (!old) return fail(cannot_open(path, old.error()));
  if (auto checked = check_updatable(path, *old); !checked) return checked;
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return fail(Error::from(kolvex::last_io_error()));
  // The new archive is written whole beside the old one: at most the old one's
  // bytes and the batch's.
  std::uint64_t needed = static_cast<std::uint64_t>(status.st_size) + batch.stored_bytes();
  if (auto room = check_free_space(path.parent_path().empty() ? "." : path.parent_path(), needed,
                                   "rebuild");
      !room) {
    return room;
  }
  auto kept = kept_entries(*old, batch);
  return replace_archive(
      path, status.st_mode & 0777, [&](kolvex::GrfArchiveBuilder& builder) -> Result<void> {
        if (auto copied = builder.import_raw_entries_from_grf(*old, kept); !copied) {
          return fail_with(copied);
        }
        return import_patch_files(builder, batch);
      });
}

Result<void> update(bool in_place, const fs::path& path, const PatchBatch& batch) {
  // A killed rebuild leaves its work file behind; it holds nothing worth keeping.
  remove_work_file(work_file_of(path));
  return in_place ? update_in_place(path, batch) : rebuild(path, batch);
}

}  // namespace

Result<std::uint64_t> prepare_archive(bool create_grf, const fs::path& archive) {
  std::error_code code;
  auto size = fs::file_size(archive, code);
  // Only an archive that is not there is created: any other failure to look at it could
  // hide an archive that an empty one would replace.
  if (code == std::errc::no_such_file_or_directory && create_grf) {
    if (auto created = create_empty_archive(archive); !created) return fail(created.error());
    size = fs::file_size(archive, code);
  }
  if (code) return fail(Error::on_file("Cannot read", archive, code.message()));
  return size;
}

Result<void> apply_batch_to_grf(bool in_place, bool create_grf, const fs::path& archive,
                                const PatchBatch& batch) {
  auto size = prepare_archive(create_grf, archive);
  if (!size) return fail(std::move(size.error()));
  auto encrypted = is_encrypted_grf(archive, *size);
  if (!encrypted) return fail(std::move(encrypted.error()));
  if (!*encrypted) return update(in_place, archive, batch);
  return apply_batch_to_encrypted_grf(in_place, archive, batch);
}

Result<void> apply_patch_to_grf(bool in_place, bool create_grf, const fs::path& archive,
                                const kolvex::ThorArchive& patch) {
  PatchBatch batch;
  if (auto added = batch.add(patch); !added) return added;
  return apply_batch_to_grf(in_place, create_grf, archive, batch);
}

}  // namespace ormlyn::patcher
