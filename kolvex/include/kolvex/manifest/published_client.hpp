#pragma once
// The client manifest of a client folder as it is published (`kolvex manifest make`):
// what the folder holds, read once and hashed.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kolvex/manifest/client_manifest.hpp"

namespace kolvex {

// Every regular file under `folder` whose name ends in ".grf" (in any case) is read as
// a GRF archive and each of its entries listed; every other regular file is a loose
// file. `left_out` names paths (relative, '/'-separated) not to list, such as the
// manifest itself. Refused, naming the file: links and other files that are not regular
// (a mirror serves what a link points at, a client holds a file), paths that are not
// UTF-8, and archives the GRF reader cannot open or whose table it does not read whole.
[[nodiscard]] std::expected<ClientManifest, std::string> describe_published_client(
    const std::filesystem::path& folder, std::uint64_t patch_index,
    std::span<const std::string> left_out);

// The regular files under `folder` but those in `left_out`, as relative '/'-separated
// paths in byte order; refused as describe_published_client refuses them.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> list_published_files(
    const std::filesystem::path& folder, std::span<const std::string> left_out);

// Whether describe_published_client reads the file at `path` as a GRF archive.
bool is_published_archive(std::string_view path);

// The record of the archive `file`, listed under `path`: header, table, entries by
// name, and the bytes between them as gaps, so that the regions cover the file.
[[nodiscard]] std::expected<ManifestArchive, std::string> describe_published_archive(
    const std::filesystem::path& file, std::string path);

}  // namespace kolvex
