#pragma once
// Ed25519 keys of the patch list signatures (libsodium): the public key as the
// launcher's configuration carries it, the secret key as the operator's key file
// holds it. Both are written as the standard base64 of their bytes.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace kolvex {

using PublicKey = std::array<std::uint8_t, 32>;
using Signature = std::array<std::uint8_t, 64>;

// A signing key: libsodium's 64-byte Ed25519 secret key (seed, then public key). It
// lives in memory only as long as its object, which wipes it on destruction; it never
// appears in a message. Move-only.
class SecretKey {
 public:
  // A new key from the system's random source.
  static SecretKey generate();
  // The standard base64 of 64 bytes whose public half belongs to its seed.
  static std::expected<SecretKey, std::string> from_base64(std::string_view text);

  SecretKey(SecretKey&& other) noexcept;
  SecretKey& operator=(SecretKey&& other) noexcept;
  SecretKey(const SecretKey&) = delete;
  SecretKey& operator=(const SecretKey&) = delete;
  ~SecretKey();

  PublicKey public_key() const;
  Signature sign(std::string_view message) const;
  // The key file's line; the caller wipes it after use (wipe below).
  std::string to_base64() const;

 private:
  SecretKey() = default;
  std::array<std::uint8_t, 64> bytes_{};
};

// Overwrites the text's bytes in a way the compiler does not remove.
void wipe(std::string& text);

std::expected<PublicKey, std::string> public_key_from_base64(std::string_view text);
std::string to_base64(std::span<const std::uint8_t> bytes);
// Fills `out` from the standard base64 of exactly out.size() bytes in its one
// canonical spelling (padded, no other characters); false for anything else.
[[nodiscard]] bool bytes_from_base64(std::string_view text, std::span<std::uint8_t> out);
// The first 8 bytes of the public key as 16 lowercase hex digits: which key signed.
std::string key_id(const PublicKey& key);

bool signature_matches(const PublicKey& key, std::string_view message, const Signature& signature);

// Writes a new secret key file: one line, mode 0600. Refuses a path where anything,
// a link included, already exists. Errors name the file, never the key.
[[nodiscard]] std::expected<void, std::string> write_secret_key_file(
    const std::filesystem::path& path, const SecretKey& key);
// Reads a secret key file, refusing one that its group or others may read or write
// (as ssh refuses a private key that is too open). Errors name the file, never the key.
[[nodiscard]] std::expected<SecretKey, std::string> read_secret_key_file(
    const std::filesystem::path& path);

}  // namespace kolvex
