#pragma once
// The sealed configuration file. Layout, all integers single bytes:
//
//   offset 0   4 bytes  magic "DRCF"
//          4   1 byte   format version, 1
//          5  12 bytes  nonce
//         17   n bytes  ciphertext of the YAML text (n = file length - 33, may be 0)
//     17 + n  16 bytes  Poly1305 tag
//
// sealed with AEAD_CHACHA20_POLY1305 (RFC 8439) and empty associated data. The key
// is the build's (ORMLYN_CONFIG_KEY); the launcher only opens, the service's
// tooling seals.

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "config/configuration.hpp"

namespace ormlyn {

using ContainerKey = std::array<std::uint8_t, 32>;
using ContainerNonce = std::array<std::uint8_t, 12>;

// Checks the container and returns its plaintext. The tag is verified in constant
// time before anything is decrypted; failures are "Not an encrypted configuration
// file", "Unsupported configuration file version" and "Configuration file is
// corrupted or was encrypted with another key", checked in that order.
[[nodiscard]] Result<std::string> unseal_configuration(std::span<const std::uint8_t> container,
                                                       const ContainerKey& key);

// A container holding `plaintext`, sealed with `key` under `nonce`. Fails only
// for a plaintext beyond the cipher's limit of 2^38 - 64 bytes.
[[nodiscard]] Result<std::vector<std::uint8_t>> seal_configuration(std::string_view plaintext,
                                                                   const ContainerKey& key,
                                                                   const ContainerNonce& nonce);

// Seals with the build's key under a fresh random nonce.
[[nodiscard]] Result<std::vector<std::uint8_t>> seal_configuration(std::string_view plaintext);

// Unseals with the build's key and reads the configuration from the plaintext.
[[nodiscard]] Result<PatcherConfiguration> open_configuration(
    std::span<const std::uint8_t> container);

// Reads the whole file and opens it; "Cannot read {path}" caused by the system's
// error when the file cannot be read.
[[nodiscard]] Result<PatcherConfiguration> read_configuration_file(
    const std::filesystem::path& path);

// The configuration of this launcher: the file named after the executable with the
// extension "cfg", in the working directory. Its errors name the file by its full
// path: "Cannot read {path}" or "Invalid configuration {path}" caused by what is wrong.
[[nodiscard]] Result<PatcherConfiguration> retrieve_configuration();

}  // namespace ormlyn
