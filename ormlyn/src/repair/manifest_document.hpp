#pragma once
// A client manifest as the client takes it: read, parsed, and with keys configured,
// accepted only under the signature of one of them.

#include <filesystem>
#include <span>
#include <string_view>

#include "base/error.hpp"
#include "kolvex/manifest/client_manifest.hpp"
#include "kolvex/signing_key.hpp"

namespace ormlyn::repair {

// The manifest in `document`, which came from `source` (a path or an address, for
// messages). With `keys`, only a document signed by one of them; with none, the
// signature line, if any, is not consulted.
[[nodiscard]] Result<kolvex::ClientManifest> accept_client_manifest(
    std::string_view document, std::string_view source, std::span<const kolvex::PublicKey> keys);

// accept_client_manifest of the file at `path`, refused beyond the manifest's size cap.
[[nodiscard]] Result<kolvex::ClientManifest> read_client_manifest(
    const std::filesystem::path& path, std::span<const kolvex::PublicKey> keys);

}  // namespace ormlyn::repair
