/*
 * Turns the text of a client manifest into a kolvex::ClientManifest. read_client_manifest reads
 * the file, refusing one over the manifest size cap, and hands its bytes to
 * accept_client_manifest, which parses them and, only when keys are given, checks the signature.
 * Every failure keeps the underlying error and adds a context line naming the source.
 */
#include "repair/manifest_document.hpp"

#include "base/read_file.hpp"

namespace ormlyn::repair {

Result<kolvex::ClientManifest> accept_client_manifest(std::string_view document,
                                                      std::string_view source,
                                                      std::span<const kolvex::PublicKey> keys) {
  // Built once, before parsing, so the parse failure and the signature failure both carry the same
  // text naming the source.
  const auto refused = "Cannot use the client manifest " + std::string(source);
  auto parsed = kolvex::parse_client_manifest(document);
  if (!parsed) return fail(Error(parsed.error()).context(refused));
  // An empty key list skips verify_client_manifest entirely, so an unsigned or wrongly signed
  // document is accepted as parsed.
  if (keys.empty()) return std::move(parsed->manifest);
  auto verified = kolvex::verify_client_manifest(*parsed, keys);
  if (!verified) return fail(Error(verified.error()).context(refused));
  return std::move(*verified);
}

Result<kolvex::ClientManifest> read_client_manifest(const std::filesystem::path& path,
                                                    std::span<const kolvex::PublicKey> keys) {
  auto bytes = read_regular_file(path, kolvex::max_client_manifest_size);
  if (!bytes) {
    return fail(Error(bytes.error().text).context("Cannot read " + path.string()));
  }
  return accept_client_manifest(
      std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), path.string(),
      keys);
}

}  // namespace ormlyn::repair
