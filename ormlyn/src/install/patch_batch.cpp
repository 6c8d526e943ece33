#include "install/patch_batch.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <utility>

#include "install/patch_entries.hpp"

namespace ormlyn::patcher {
namespace {

// How many patches stay open between adding and installing; the later ones are opened
// again. A quarter of the descriptors the process may open, and at least 64: opening a
// small patch again costs about as much as installing it.
std::size_t patches_kept_open() {
  constexpr std::size_t at_least = 64;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return at_least;
  return std::max<std::size_t>(at_least, limit.rlim_cur / 4);
}

}  // namespace

PatchBatch::PatchBatch() : kept_open_(patches_kept_open()) {}

Result<void> PatchBatch::add(const std::filesystem::path& path, kolvex::ThorArchive patch) {
  Member member{.path = path};
  if (members_.size() < kept_open_) member.owned.emplace(std::move(patch));
  const kolvex::ThorArchive& added = member.owned ? *member.owned : patch;
  return add_member(std::move(member), added);
}

Result<void> PatchBatch::add(const kolvex::ThorArchive& patch) {
  return add_member(Member{.borrowed = &patch}, patch);
}

Result<void> PatchBatch::add_member(Member&& member, const kolvex::ThorArchive& patch) {
  auto entries = entries_to_install(patch);
  if (auto checked = check_entries(patch, entries); !checked) return checked;
  // `patch` may live in `member`, which is moved last.
  for (const auto* entry : entries) {
    last_member_.insert_or_assign(entry->relative_path, members_.size());
    stored_bytes_ += entry->size_compressed;
  }
  members_.push_back(std::move(member));
  return {};
}

bool PatchBatch::names(std::string_view name) const {
  return last_member_.contains(name);
}

Result<void> PatchBatch::for_each_patch(const Visit& visit) const {
  std::vector<const kolvex::ThorFileEntry*> standing;
  for (std::size_t i = 0; i < members_.size(); ++i) {
    const Member& member = members_[i];
    std::optional<kolvex::ThorArchive> reopened;
    const kolvex::ThorArchive* patch = member.borrowed;
    if (member.owned) patch = &*member.owned;
    if (!patch) {
      auto opened = kolvex::ThorArchive::open(member.path);
      if (!opened)
        return fail(Error::on_file("Cannot read", member.path, opened.error().display()));
      reopened.emplace(std::move(*opened));
      patch = &*reopened;
    }
    standing = entries_to_install(*patch);
    std::erase_if(standing, [&](const kolvex::ThorFileEntry* entry) {
      auto last = last_member_.find(entry->relative_path);
      return last == last_member_.end() || last->second != i;
    });
    if (auto visited = visit(*patch, standing); !visited) return visited;
  }
  return {};
}

}  // namespace ormlyn::patcher
