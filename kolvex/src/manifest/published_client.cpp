/*
 * Builds a ClientManifest from a client folder on disk. list_published_files yields sorted
 * relative paths of regular files. Each '.grf' path is described as an archive, with digests of
 * its header, table, each entry's stored bytes and every byte range none of these cover. Every
 * other file is hashed whole. Because the paths arrive in byte order, archives and files land in
 * the order the manifest parser requires.
 */
#include "kolvex/manifest/published_client.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "kolvex/grf/reader.hpp"
#include "kolvex/utf8.hpp"

namespace kolvex {
namespace {

namespace fs = std::filesystem;

std::string in_quotes(const fs::path& path) {
  return "'" + path.string() + "'";
}

// The bytes of [0, size) that no region covers, as gaps without their hashes.
std::vector<ManifestGap> uncovered(std::vector<std::pair<std::uint64_t, std::uint64_t>> regions,
                                   std::uint64_t size) {
  // Sorting by start lets one sweep track the furthest byte covered so far, merging overlaps.
  // Regions [0,10), [5,20) and [30,40) in a size of 50 give the gaps [20,30) and [40,50).
  std::ranges::sort(regions);
  std::vector<ManifestGap> gaps;
  std::uint64_t covered = 0;
  for (const auto& [begin, end] : regions) {
    if (begin > covered) gaps.push_back({.offset = covered, .size = begin - covered});
    covered = std::max(covered, end);
  }
  if (covered < size) gaps.push_back({.offset = covered, .size = size - covered});
  return gaps;
}

}  // namespace

bool is_published_archive(std::string_view path) {
  // The last four characters are compared after ASCII lowercasing, so 'data.GRF' counts as an
  // archive.
  if (path.size() < 4) return false;
  std::string suffix(path.substr(path.size() - 4));
  std::ranges::transform(suffix, suffix.begin(),
                         [](char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; });
  return suffix == ".grf";
}

std::expected<std::vector<std::string>, std::string> list_published_files(
    const fs::path& folder, std::span<const std::string> left_out) {
  std::vector<std::string> paths;
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, ec);
  // increment(ec) stops the walk on error instead of throwing. The error is reported once the loop
  // ends.
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // symlink_status does not follow links, so a link is refused rather than described as its
    // target.
    const auto status = it->symlink_status(ec);
    if (ec) break;
    if (fs::is_directory(status)) continue;
    if (!fs::is_regular_file(status)) {
      return std::unexpected(in_quotes(it->path()) +
                             " is not a regular file: links and special files cannot be listed");
    }
    // generic_string joins parts with '/', the separator manifest paths use.
    auto path = it->path().lexically_relative(folder).generic_string();
    if (!is_utf8(path)) {
      return std::unexpected(in_quotes(it->path()) + ": a manifest lists only UTF-8 paths");
    }
    // Left-out entries must match the relative '/'-separated path exactly.
    if (std::ranges::find(left_out, path) == left_out.end()) paths.push_back(std::move(path));
  }
  if (ec) return std::unexpected(in_quotes(folder) + ": " + Error::io(ec).display());
  // The sort is std::string order, the same order the manifest parser's ordering check applies.
  std::ranges::sort(paths);
  return paths;
}

std::expected<ManifestArchive, std::string> describe_published_archive(const fs::path& file,
                                                                       std::string path) {
  auto archive = GrfArchive::open(file);
  if (!archive) return std::unexpected(in_quotes(file) + ": " + archive.error().display());
  // Refuses the archive when the reader reports any part of the table as unread, naming the first
  // such report.
  if (!archive->unread_table().empty()) {
    return std::unexpected(in_quotes(file) + ": the table is not read whole (" +
                           archive->unread_table().front() + ")");
  }
  const File& bytes = archive->file();
  auto size = bytes.size();
  if (!size) return std::unexpected(in_quotes(file) + ": " + size.error().display());
  ManifestArchive out{.path = std::move(path),
                      .size = *size,
                      .table_offset = archive->table_offset() + grf_header_size,
                      .table_size = 8 + std::uint64_t{archive->table_size_compressed()}};
  RangeHasher hasher;
  auto hash = [&](std::uint64_t offset, std::uint64_t length,
                  std::string_view what) -> std::expected<Sha256Digest, std::string> {
    // The bounds check runs before any read, so a region past the end gives a message rather than
    // a read error. One RangeHasher is reused for every region.
    if (length > out.size || offset > out.size - length) {
      return std::unexpected(in_quotes(file) + ": " + std::string(what) + " runs past the end");
    }
    auto digest = hasher.digest(bytes, offset, length);
    if (!digest) return std::unexpected(in_quotes(file) + ": " + digest.error().display());
    return *digest;
  };
  auto header = hash(0, grf_header_size, "the header");
  // If the header failed, the table is not hashed and its error is carried forward.
  auto table = header ? hash(out.table_offset, out.table_size, "the table") : header;
  if (!table) return std::unexpected(table.error());
  out.header_sha256 = *header;
  out.table_sha256 = *table;

  std::vector<std::pair<std::uint64_t, std::uint64_t>> regions{
      {0, grf_header_size}, {out.table_offset, out.table_offset + out.table_size}};
  for (const auto& entry : archive->entries()) {
    out.entries.push_back(
        {.name = std::string(entry.relative_path),
         .offset = entry.offset,
         .size_compressed = static_cast<std::uint32_t>(entry.size_compressed),
         .size_compressed_aligned = static_cast<std::uint32_t>(entry.size_compressed_aligned),
         .size = static_cast<std::uint32_t>(entry.size),
         .flags = entry.flags});
  }
  // Hashed in the order they lie in the file, listed by name.
  std::ranges::sort(out.entries, {}, &ManifestEntry::offset);
  for (auto& entry : out.entries) {
    const auto length = entry.stored_length();
    auto digest = hash(entry.offset, length, "the entry '" + entry.name + "'");
    if (!digest) return std::unexpected(digest.error());
    entry.sha256 = *digest;
    // Zero-length entries add no region, so they do not split a gap.
    if (length > 0) regions.emplace_back(entry.offset, entry.offset + length);
  }
  std::ranges::sort(out.entries, {}, &ManifestEntry::name);
  // Every byte not in the header, the table or an entry's stored bytes falls in some gap, so each
  // byte of the archive is hashed by some line.
  out.gaps = uncovered(std::move(regions), out.size);
  for (auto& gap : out.gaps) {
    auto digest = hash(gap.offset, gap.size, "a gap");
    if (!digest) return std::unexpected(digest.error());
    gap.sha256 = *digest;
  }
  return out;
}

std::expected<ClientManifest, std::string> describe_published_client(
    const fs::path& folder, std::uint64_t patch_index, std::span<const std::string> left_out) {
  ClientManifest manifest{.patch_index = patch_index};
  auto paths = list_published_files(folder, left_out);
  if (!paths) return std::unexpected(paths.error());
  // In byte order already, archives and files alike.
  for (auto& path : *paths) {
    const auto file = folder / path;
    if (is_published_archive(path)) {
      auto archive = describe_published_archive(file, std::move(path));
      if (!archive) return std::unexpected(archive.error());
      manifest.archives.push_back(std::move(*archive));
      continue;
    }
    auto digest = sha256_of_file(file);
    if (!digest) return std::unexpected(in_quotes(file) + ": " + digest.error().display());
    manifest.files.push_back(
        {.path = std::move(path), .size = digest->size, .sha256 = digest->sha256});
  }
  return manifest;
}

}  // namespace kolvex
