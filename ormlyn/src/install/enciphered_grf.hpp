#pragma once
// GRF archives stored enciphered as a whole: every byte of the file, header included,
// XORed with the ChaCha20 keystream of RFC 8439. The key and the first four nonce
// bytes are the service's build settings; the last eight nonce bytes are the length
// of the file image (unsigned 64-bit, little-endian), so an image deciphers only with
// the length it was enciphered at. Block i of the keystream covers bytes [64 i, 64 i + 64).

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>

#include "base/error.hpp"
#include "kolvex/file.hpp"

namespace ormlyn::patcher {

// The ChaCha20 block function of RFC 8439: key and nonce as little-endian words, the
// 16 output words to be written out little-endian.
std::array<std::uint32_t, 16> chacha_block(const std::array<std::uint32_t, 8>& key,
                                           const std::array<std::uint32_t, 3>& nonce,
                                           std::uint32_t counter);

// The 32-bit block counter covers 2^32 blocks; longer images cannot be enciphered.
inline constexpr std::uint64_t max_enciphered_size = std::uint64_t{64} << 32;

// XORs `data`, the bytes at `position` of a file image of `image_size` bytes, with that
// image's keystream; the operation is its own inverse. Requires
// position + data.size() <= image_size <= max_enciphered_size.
void xor_image_range(std::span<std::uint8_t> data, std::uint64_t image_size,
                     std::uint64_t position);

// Enciphers or deciphers a whole file image held in memory.
void xor_whole_file(std::span<std::uint8_t> image);

// Writes `source`'s image, XORed with the keystream of its length, to the start of
// `destination`, a chunk at a time, so that memory does not grow with the file.
// Does not sync `destination`.
[[nodiscard]] Result<void> copy_through_keystream(const kolvex::File& source,
                                                  kolvex::File& destination);

// Whether the archive of `archive_size` bytes is enciphered: its first 15 bytes are not
// "Master of Magic" but decipher to it. A file too short to tell is not enciphered.
// Fails only when the archive cannot be opened or read.
[[nodiscard]] Result<bool> is_encrypted_grf(const std::filesystem::path& archive,
                                            std::uint64_t archive_size);

}  // namespace ormlyn::patcher
