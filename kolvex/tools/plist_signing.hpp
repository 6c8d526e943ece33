#pragma once
// The signed patch list beside a patch list: `kolvex plist keygen`, `plist sign`,
// `plist verify`, and the signing step of `plist add --sign`.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kolvex/signing_key.hpp"

namespace kolvex::tool {

struct SigningOptions {
  std::uint64_t expires_days = 30;
  // Default: one more than the signed list already beside the list, else 1.
  std::optional<std::uint64_t> sequence;
};

// "LIST.signed" beside "LIST".
std::filesystem::path signed_list_path(const std::filesystem::path& list);

// The signed document of the list whose bytes are `list_bytes` (as the launcher reads
// them), each record with the size and SHA-256 of its file beside `list`.
[[nodiscard]] std::expected<std::string, std::string> make_signed_list(
    const std::filesystem::path& list, std::string_view list_bytes, const SecretKey& key,
    const SigningOptions& options);

// Replaces the signed list beside `list` atomically.
[[nodiscard]] std::expected<void, std::string> write_signed_list(const std::filesystem::path& list,
                                                                 const std::string& document);

int plist_keygen(const std::filesystem::path& secret_file);
int plist_sign(const std::filesystem::path& key_file, const std::filesystem::path& list,
               const SigningOptions& options);
int plist_verify(std::string_view public_key, const std::filesystem::path& list);

}  // namespace kolvex::tool
