/*
 * Builds and opens the encrypted configuration container. seal_configuration writes the magic,
 * version and nonce, then lets libsodium's ChaCha20-Poly1305 write the ciphertext followed by its
 * tag. unseal_configuration checks the header, splits off the nonce, ciphertext and tag, and
 * decrypts in place. open_configuration feeds the result of unsealing with the build key into
 * parse_configuration; read_configuration_file reads a file first, and retrieve_configuration
 * finds that file from the executable's name. Every libsodium call comes after init_sodium, and
 * failures pass up as Result errors.
 */
#include "config/sealed_container.hpp"

#include <sodium.h>

#include <algorithm>

#include "base/read_file.hpp"
#include "build_keys.hpp"
#include "config/patcher_name.hpp"

namespace ormlyn {
namespace {

constexpr std::string_view magic = "DRCF";
constexpr std::uint8_t version = 1;
constexpr std::size_t header_size = 4 + 1 + std::tuple_size_v<ContainerNonce>;  // 17
constexpr std::size_t tag_size = crypto_aead_chacha20poly1305_ietf_ABYTES;      // 16
// RFC 8439's limit: a 32-bit block counter of 64-byte blocks, block 0 being the
// Poly1305 key.
constexpr std::uint64_t max_ciphertext_size = (std::uint64_t{1} << 38) - 64;

// These tie the array sizes to the cipher's constants, so key.data() and nonce.data() always point
// at exactly the bytes the cipher reads.
static_assert(std::tuple_size_v<ContainerKey> == crypto_aead_chacha20poly1305_ietf_KEYBYTES);
static_assert(std::tuple_size_v<ContainerNonce> == crypto_aead_chacha20poly1305_ietf_NPUBBYTES);

// Shared by the short body, oversized and failed-tag cases, since a tag mismatch cannot tell
// damage from a wrong key.
constexpr const char* corrupted =
    "Configuration file is corrupted or was encrypted with another key";

// Run before each libsodium use. sodium_init returns 1 when the library is already initialised, so
// repeated calls do not fail.
Result<void> init_sodium() {
  if (sodium_init() < 0) return fail("Cannot initialise the cryptography library");
  return {};
}

}  // namespace

// The key is only ever referenced, never copied. libsodium wipes the one-time
// Poly1305 key, the Poly1305 state, the computed tag and the ChaCha20 state it
// derives from it before returning, on success and failure alike.
Result<std::string> unseal_configuration(std::span<const std::uint8_t> container,
                                         const ContainerKey& key) {
  // Requiring more than 17 bytes also keeps the 4-byte magic comparison inside the span.
  if (container.size() <= header_size ||
      !std::equal(magic.begin(), magic.end(), container.begin())) {
    return fail("Not an encrypted configuration file");
  }
  if (container[4] != version) return fail("Unsupported configuration file version");
  auto nonce = container.subspan(5, std::tuple_size_v<ContainerNonce>);
  auto body = container.subspan(header_size);
  // A body of 1 to 15 bytes cannot even hold a tag. A body of exactly 16 bytes leaves an empty
  // ciphertext, which is valid.
  if (body.size() < tag_size) return fail(corrupted);
  auto ciphertext = body.first(body.size() - tag_size);
  auto tag = body.last(tag_size);
  // This is the same bound as the sealing side, 2^38 - 64 = 274877906880 bytes.
  if (ciphertext.size() >= max_ciphertext_size) return fail(corrupted);
  if (auto ready = init_sodium(); !ready) return fail(ready.error());

  // The one copy of the body, decrypted in place once the tag has been verified.
  std::string plaintext(ciphertext.begin(), ciphertext.end());
  auto* text = reinterpret_cast<unsigned char*>(plaintext.data());
  // Output and input are the same buffer, with no associated data, so the container's other bytes
  // are not authenticated beyond the nonce's part in the cipher.
  if (crypto_aead_chacha20poly1305_ietf_decrypt_detached(text, nullptr, text, plaintext.size(),
                                                         tag.data(), nullptr, 0, nonce.data(),
                                                         key.data()) != 0) {
    return fail(corrupted);
  }
  return plaintext;
}

Result<std::vector<std::uint8_t>> seal_configuration(std::string_view plaintext,
                                                     const ContainerKey& key,
                                                     const ContainerNonce& nonce) {
  if (plaintext.size() >= max_ciphertext_size) {
    return fail("The configuration is too large to be sealed");
  }
  if (auto ready = init_sodium(); !ready) return fail(ready.error());
  // The combined encrypt writes the ciphertext and then the 16-byte tag. A 100-byte plaintext
  // gives 17 + 100 + 16 = 133 bytes.
  std::vector<std::uint8_t> container(header_size + plaintext.size() + tag_size);
  std::copy(magic.begin(), magic.end(), container.begin());
  container[4] = version;
  std::copy(nonce.begin(), nonce.end(), container.begin() + 5);
  unsigned long long sealed_size = 0;
  crypto_aead_chacha20poly1305_ietf_encrypt(
      container.data() + header_size, &sealed_size,
      reinterpret_cast<const unsigned char*>(plaintext.data()), plaintext.size(), nullptr, 0,
      nullptr, nonce.data(), key.data());
  return container;
}

Result<std::vector<std::uint8_t>> seal_configuration(std::string_view plaintext) {
  if (auto ready = init_sodium(); !ready) return fail(ready.error());
  // Each call draws a fresh 12-byte nonce, so two seals of the same text differ. Initialisation
  // must come first because randombytes_buf is a libsodium call.
  ContainerNonce nonce;
  randombytes_buf(nonce.data(), nonce.size());
  return seal_configuration(plaintext, build_keys::config_key, nonce);
}

Result<PatcherConfiguration> open_configuration(std::span<const std::uint8_t> container) {
  auto plaintext = unseal_configuration(container, build_keys::config_key);
  if (!plaintext) return fail(plaintext.error());
  return parse_configuration(*plaintext);
}

Result<PatcherConfiguration> read_configuration_file(const std::filesystem::path& path) {
  auto content = read_whole_file(path);
  if (!content) return fail(content.error());
  return open_configuration(*content);
}

Result<PatcherConfiguration> retrieve_configuration() {
  auto name = get_patcher_name();
  if (!name) return fail(name.error());
  // Absolute, so that a message about the file names the folder it was looked for in.
  std::error_code ignored;
  // On the error_code overload, a failure is dropped and reading goes ahead with the path
  // returned.
  const auto path = std::filesystem::absolute(patcher_file_name(*name, "cfg"), ignored);
  auto content = read_whole_file(path);
  if (!content) return fail(content.error());  // "Cannot read {path}"
  auto configuration = open_configuration(*content);
  if (!configuration) {
    return fail(std::move(configuration.error()).context("Invalid configuration " + path.string()));
  }
  return configuration;
}

}  // namespace ormlyn
