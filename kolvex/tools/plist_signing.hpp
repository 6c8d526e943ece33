#pragma once
// The signed patch list beside a patch list: `kolvex plist keygen`, `plist pubkey`,
// `plist sign`, `plist verify`, and the signing step of `plist add --secret-key`.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kolvex/sha256.hpp"
#include "kolvex/signing_key.hpp"

namespace kolvex::tool {

struct SigningOptions {
  std::uint64_t expires_days = 30;
  // Default: one more than the signed list already beside the list, else 1.
  std::optional<std::uint64_t> sequence;
  // Sign a sequence lower than the current signed list's, which every launcher that
  // accepted that one refuses.
  bool force = false;
};

// "LIST.signed" beside "LIST".
std::filesystem::path signed_list_path(const std::filesystem::path& list);

// Where the listed patch files are: `patches` when given (--patches), else the list's
// own folder.
std::filesystem::path patch_folder(const std::filesystem::path& list,
                                   const std::filesystem::path& patches);

// The size and SHA-256 of the patch file `name` in `folder`; a missing file is named
// with the folder it was looked for in.
[[nodiscard]] std::expected<FileDigest, std::string> patch_file_digest(
    const std::filesystem::path& folder, const std::string& name);

// The signed document of the list whose bytes are `list_bytes` (as the launcher reads
// them), each record with the size and SHA-256 of its file in `patches`.
[[nodiscard]] std::expected<std::string, std::string> make_signed_list(
    const std::filesystem::path& list, std::string_view list_bytes,
    const std::filesystem::path& patches, const SecretKey& key, const SigningOptions& options);

// Replaces the signed list beside `list` atomically.
[[nodiscard]] std::expected<void, std::string> write_signed_list(const std::filesystem::path& list,
                                                                 const std::string& document);

// "PUBLIC_KEY (key id ID)": how the tool names a key.
std::string key_name(const PublicKey& key);

int plist_keygen(const std::filesystem::path& secret_file);
int plist_pubkey(const std::filesystem::path& secret_file);
int plist_sign(const std::filesystem::path& key_file, const std::filesystem::path& list,
               const std::filesystem::path& patches, const SigningOptions& options);
int plist_verify(std::string_view public_key, const std::filesystem::path& list,
                 const std::filesystem::path& patches);

}  // namespace kolvex::tool
