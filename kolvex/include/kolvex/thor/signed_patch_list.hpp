#pragma once
// The signed patch list: the records of a patch list with each file's size and
// SHA-256, a sequence number and an expiry, signed with Ed25519. UTF-8, LF line ends:
//
//   ormlyn signed patch list 1
//   sequence 42
//   expires 2027-01-12T00:00:00Z
//   patch 1 2026-12-01-data.thor 1048576 <64 lowercase hex digits>
//   ...
//   signature <key id: 16 lowercase hex digits> <standard base64 of 64 bytes>
//
// The signature covers every byte before its line. The lines come in this order,
// words separated by one space, numbers in decimal without leading zeros; anything
// else, and anything after the signature line, makes the document invalid.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kolvex/sha256.hpp"
#include "kolvex/signing_key.hpp"
#include "kolvex/thor/patch_list.hpp"

namespace kolvex {

inline constexpr std::size_t max_signed_patch_list_size = 64 * 1024 * 1024;
// "patch.txt" publishes its signed list as "patch.txt.signed", at its address + this.
inline constexpr std::string_view signed_list_suffix = ".signed";

struct SignedPatch {
  std::uint64_t index = 0;
  std::string file_name;  // UTF-8, no white space
  std::uint64_t size = 0;
  Sha256Digest sha256{};

  ThorPatchInfo info() const { return {index, file_name}; }
  bool operator==(const SignedPatch&) const = default;
};

struct SignedPatchList {
  std::uint64_t sequence = 0;
  std::chrono::sys_seconds expires{};
  std::vector<SignedPatch> patches;  // in the patch list's order
};

// A document as read, before any key is consulted.
struct SignedPatchListDocument {
  SignedPatchList list;
  std::string key_id;
  Signature signature{};
  std::string signed_bytes;  // every byte before the signature line
};

// The document's grammar only; the error says what is wrong and on which line.
[[nodiscard]] std::expected<SignedPatchListDocument, std::string> parse_signed_patch_list(
    std::string_view document);

// The whole document, signed with `key`. Fails when a file name would not read back
// (empty, white space, not UTF-8).
[[nodiscard]] std::expected<std::string, std::string> write_signed_patch_list(
    const SignedPatchList& list, const SecretKey& key);

// The document's list when one of `keys` made its signature, else "signed by an
// unknown key" or "signature does not match".
[[nodiscard]] std::expected<SignedPatchList, std::string> verify_signed_patch_list(
    const SignedPatchListDocument& document, std::span<const PublicKey> keys);

// "expired on 2027-01-12T00:00:00Z" once `now` has reached the expiry, else nullopt.
std::optional<std::string> expiry_fault(const SignedPatchList& list,
                                        std::chrono::system_clock::time_point now);

// "2027-01-12T00:00:00Z"
std::string format_utc(std::chrono::sys_seconds time);

}  // namespace kolvex
