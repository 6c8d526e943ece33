// `kolvex thor diff --dir OLD_DIR NEW_DIR PATCH`: the patch between two versions of a
// client's loose files.

#include <algorithm>
#include <array>
#include <map>
#include <system_error>

#include "kolvex/file.hpp"
#include "kolvex/thor/reader.hpp"
#include "kolvex/thor/writer.hpp"
#include "pack_input.hpp"
#include "report.hpp"
#include "thor_diff.hpp"

namespace kolvex::tool {
namespace {

namespace fs = std::filesystem;
using Failure = std::unexpected<std::string>;
// Patch names (backslash-separated) to the files they stand for.
using Tree = std::map<std::string, fs::path>;

// The regular files under `root` by patch name. The patch being written and its work
// file are left out when they lie inside. A link or special file is refused rather than skipped:
// the patch could not reproduce it, and leaving it out would hide a difference.
std::expected<Tree, std::string> files_under(const fs::path& root, const fs::path& patch,
                                             const fs::path& work) {
  Tree files;
  std::error_code ec;
  fs::recursive_directory_iterator it(root, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    auto status = it->symlink_status(ec);
    if (ec) break;
    if (fs::is_symlink(status)) {
      return Failure(quoted(it->path()) + " is a symbolic link: only regular files can be patched");
    }
    if (fs::is_directory(status)) continue;
    if (!fs::is_regular_file(status)) {
      return Failure(quoted(it->path()) +
                     " is not a regular file: only regular files can be patched");
    }
    std::error_code ignored;  // an absent file matches nothing
    if (fs::equivalent(it->path(), patch, ignored) || fs::equivalent(it->path(), work, ignored)) {
      continue;
    }
    auto name = archive_name(root, it->path());
    if (!name) return Failure(name.error());
    files.emplace(std::move(*name), it->path());
  }
  if (ec) return Failure(quoted(root) + ": " + Error::io(ec).display());
  return files;
}

// Whether the two files hold the same bytes, read side by side in pieces.
std::expected<bool, std::string> same_content(const fs::path& a, const fs::path& b) {
  auto file_a = File::open_read(a);
  if (!file_a) return Failure(quoted(a) + ": " + file_a.error().display());
  auto file_b = File::open_read(b);
  if (!file_b) return Failure(quoted(b) + ": " + file_b.error().display());
  auto size_a = file_a->size();
  auto size_b = file_b->size();
  if (!size_a || !size_b) return Failure(quoted(a) + ": cannot read its size");
  if (*size_a != *size_b) return false;
  constexpr std::size_t piece = 1 << 20;
  std::vector<std::uint8_t> buffer_a(piece), buffer_b(piece);
  for (std::uint64_t at = 0; at < *size_a;) {
    auto read_a = file_a->read_at(at, buffer_a);
    if (!read_a) return Failure(quoted(a) + ": " + read_a.error().display());
    auto read_b = file_b->read_at(at, buffer_b);
    if (!read_b) return Failure(quoted(b) + ": " + read_b.error().display());
    if (*read_a != *read_b) return false;  // one of them changed while being read
    if (*read_a == 0) break;
    if (!std::equal(buffer_a.begin(), buffer_a.begin() + *read_a, buffer_b.begin())) return false;
    at += *read_a;
  }
  return true;
}

}  // namespace

std::expected<void, std::string> diff_directories(const DiffOptions& options,
                                                  const fs::path& work) {
  auto old_files = files_under(options.old_path, options.patch, work);
  if (!old_files) return Failure(old_files.error());
  auto new_files = files_under(options.new_path, options.patch, work);
  if (!new_files) return Failure(new_files.error());
  // The launcher never installs a file of this name, so a patch cannot change it.
  for (const Tree* tree : {&*old_files, &*new_files}) {
    if (tree->contains(std::string(integrity_file_name))) {
      return Failure(quoted(tree->at(std::string(integrity_file_name))) +
                     " cannot be changed by a patch: the launcher never installs it");
    }
  }

  auto writer =
      ThorWriter::create(work, {.use_grf_merging = false, .integrity_list = options.integrity});
  if (!writer) return Failure(quoted(work) + ": " + writer.error().display());
  for (const auto& [name, path] : *old_files) {
    if (new_files->contains(name)) continue;
    if (auto added = writer->add_removal(name); !added) {
      return Failure(quoted(path) + ": " + added.error().display());
    }
  }
  for (const auto& [name, path] : *new_files) {
    if (auto old = old_files->find(name); old != old_files->end()) {
      auto same = same_content(old->second, path);
      if (!same) return Failure(same.error());
      if (*same) continue;
    }
    auto file = File::open_read(path);
    auto content = file ? file->read_up_to(0, UINT64_MAX) : fail(file.error());
    if (!content) return Failure(quoted(path) + ": " + content.error().display());
    if (auto added = writer->add_file(name, *content); !added) {
      return Failure(quoted(path) + ": " + added.error().display());
    }
  }
  if (auto finished = writer->finish(); !finished) {
    return Failure(quoted(work) + ": " + finished.error().display());
  }
  return {};
}

}  // namespace kolvex::tool
