#pragma once
// The record of an archive update in progress, beside the patcher cache (its name with
// ".commit" appended): the patch the cache names once the update is in, the archive and
// the archive's state before it (archive_state.hpp). Written and synced before the
// update, removed once the cache names that patch, so that a process killed between
// the update's commit and the cache's write leaves enough to tell which of the two
// states the archive is in: the cache is then never behind the archive nor ahead of it.

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/error.hpp"

namespace ormlyn::patcher {

struct CommitRecord {
  std::uint64_t last_patch_index = 0;
  std::filesystem::path archive;
  std::string state_before;
  bool operator==(const CommitRecord&) const = default;
};

// Replaces the record beside the cache at `cache_path`, synced (write_file_atomically).
[[nodiscard]] Result<void> write_commit_record(const std::filesystem::path& cache_path,
                                               const CommitRecord& record);
// Removes the record, if there is one.
void remove_commit_record(const std::filesystem::path& cache_path);

// Settles what an update killed between its archive's commit and its cache's write
// left: when the record's archive no longer is in the recorded state, the update went
// in, and the cache is made to name its last patch unless it names a later one
// already. The record is then removed. A record that cannot be read is removed
// unheeded: the cache then stays behind, and the patches it leaves out are installed
// again, which gives the archive the same content. Fails only when the cache cannot
// be written; the record then stays for the next update.
[[nodiscard]] Result<void> settle_commit_record(const std::filesystem::path& cache_path);

}  // namespace ormlyn::patcher
