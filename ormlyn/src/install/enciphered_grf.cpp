/*
 * Enciphers and deciphers GRF file images with the ChaCha20 keystream of their length, and detects
 * whether an archive is stored that way. A Keystream holds one libcrypto cipher context positioned
 * at a byte offset, and xor_image_range, xor_whole_file and copy_through_keystream each build one
 * from the image length and start position. is_encrypted_grf instead runs the standalone
 * chacha_block for block 0 and deciphers only the header's magic bytes. Both paths derive the
 * nonce from nonce_bytes, so they agree on the keystream for a given length.
 */
#include "install/enciphered_grf.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include "build_keys.hpp"

namespace ormlyn::patcher {
namespace {

constexpr std::string_view grf_magic = "Master of Magic";
constexpr std::size_t block_size = 64;
// Large enough that the keystream runs at full speed, small enough to stay out of the
// way of the update that runs next to it.
constexpr std::size_t copy_chunk_size = std::size_t{1} << 20;

std::uint32_t load_le32(const std::uint8_t* bytes) {
  return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
         std::uint32_t{bytes[3]} << 24;
}

void store_le32(std::uint32_t word, std::uint8_t* bytes) {
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(word >> (8 * i));
}

// The RFC 8439 quarter round on state words a, b, c, d, updated in place.
void quarter_round(std::array<std::uint32_t, 16>& s, int a, int b, int c, int d) {
  s[a] += s[b], s[d] = std::rotl(s[d] ^ s[a], 16);
  s[c] += s[d], s[b] = std::rotl(s[b] ^ s[c], 12);
  s[a] += s[b], s[d] = std::rotl(s[d] ^ s[a], 8);
  s[c] += s[d], s[b] = std::rotl(s[b] ^ s[c], 7);
}

// The 12 nonce bytes of an image of `image_size` bytes.
std::array<std::uint8_t, 12> nonce_bytes(std::uint64_t image_size) {
  // The build's nonce prefix fills the leading bytes; bytes 4 to 11 hold image_size little-endian,
  // e.g. a size of 0x1234 gives nonce[4] = 0x34, nonce[5] = 0x12 and zeros after.
  std::array<std::uint8_t, 12> nonce{};
  std::ranges::copy(build_keys::grf_nonce_prefix, nonce.begin());
  for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<std::uint8_t>(image_size >> (8 * i));
  return nonce;
}

// The keystream of one image from a given position on, produced by libcrypto: its
// ChaCha20 takes the RFC 8439 block counter and nonce as one 16-byte IV.
class Keystream {
 public:
  // Throws std::bad_alloc when libcrypto cannot set the cipher up, as only a lack of
  // memory makes it fail.
  Keystream(std::uint64_t image_size, std::uint64_t position) : context_(EVP_CIPHER_CTX_new()) {
    // Fetched once, on the first construction, and shared by every Keystream; a fetch that yields
    // null makes each later construction throw.
    static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "ChaCha20", nullptr);
    std::array<std::uint8_t, 16> iv{};
    // The IV's first four bytes are the block counter holding `position`, e.g. position 130 gives
    // block 2, and the nonce follows.
    store_le32(static_cast<std::uint32_t>(position / block_size), iv.data());
    std::ranges::copy(nonce_bytes(image_size), iv.begin() + 4);
    if (!context_ || !cipher ||
        EVP_EncryptInit_ex2(context_.get(), cipher, build_keys::grf_key.data(), iv.data(),
                            nullptr) != 1) {
      throw std::bad_alloc();
    }
    // Discards the keystream bytes before `position` within its block: for position 130, the first
    // 2 bytes of block 2.
    std::array<std::uint8_t, block_size> skipped{};
    apply(std::span(skipped).first(position % block_size));
  }

  // XORs the next data.size() keystream bytes into `data`.
  void apply(std::span<std::uint8_t> data) {
    while (!data.empty()) {
      // EVP_EncryptUpdate takes an int length, so larger spans go through in pieces of at most
      // INT_MAX / 2 bytes; the stream context carries the position from one piece to the next.
      int n = static_cast<int>(std::min<std::size_t>(data.size(), INT_MAX / 2));
      int written = 0;
      EVP_EncryptUpdate(context_.get(), data.data(), &written, data.data(), n);
      data = data.subspan(static_cast<std::size_t>(n));
    }
  }

 private:
  struct Free {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
  };
  std::unique_ptr<EVP_CIPHER_CTX, Free> context_;
};

}  // namespace

std::array<std::uint32_t, 16> chacha_block(const std::array<std::uint32_t, 8>& key,
                                           const std::array<std::uint32_t, 3>& nonce,
                                           std::uint32_t counter) {
  // The four RFC 8439 constant words, then eight key words, the counter in word 12 and three nonce
  // words.
  std::array<std::uint32_t, 16> initial{0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
  std::ranges::copy(key, initial.begin() + 4);
  initial[12] = counter;
  std::ranges::copy(nonce, initial.begin() + 13);
  auto state = initial;
  // Ten double rounds, each a column round and then a diagonal round, make the 20 rounds of
  // ChaCha20.
  for (int i = 0; i < 10; ++i) {
    quarter_round(state, 0, 4, 8, 12);
    quarter_round(state, 1, 5, 9, 13);
    quarter_round(state, 2, 6, 10, 14);
    quarter_round(state, 3, 7, 11, 15);
    quarter_round(state, 0, 5, 10, 15);
    quarter_round(state, 1, 6, 11, 12);
    quarter_round(state, 2, 7, 8, 13);
    quarter_round(state, 3, 4, 9, 14);
  }
  // Adding the input state back yields the output block.
  for (std::size_t i = 0; i < state.size(); ++i) state[i] += initial[i];
  return state;
}

void xor_image_range(std::span<std::uint8_t> data, std::uint64_t image_size,
                     std::uint64_t position) {
  Keystream(image_size, position).apply(data);
}

void xor_whole_file(std::span<std::uint8_t> image) {
  xor_image_range(image, image.size(), 0);
}

Result<void> copy_through_keystream(const kolvex::File& source, kolvex::File& destination) {
  auto size = source.size();
  if (!size) return fail_with(size);
  if (*size > max_enciphered_size) return fail("The archive is too large to be enciphered");
  Keystream keystream(*size, 0);
  // An empty source gets an empty buffer and the loop never runs, leaving `destination` untouched.
  std::vector<std::uint8_t> buffer(std::min<std::uint64_t>(*size, copy_chunk_size));
  for (std::uint64_t position = 0; position < *size;) {
    // The last chunk is cut to the bytes left, so reads never go past the image's end.
    auto chunk = std::span(buffer).first(std::min<std::uint64_t>(buffer.size(), *size - position));
    if (auto read = source.read_exact_at(position, chunk); !read) return fail_with(read);
    keystream.apply(chunk);
    if (auto written = destination.write_all_at(position, chunk); !written) {
      return fail_with(written);
    }
    position += chunk.size();
  }
  return {};
}

Result<bool> is_encrypted_grf(const std::filesystem::path& archive, std::uint64_t archive_size) {
  auto file = kolvex::File::open_read(archive);
  if (!file) return fail_with(file);
  std::array<std::uint8_t, grf_magic.size()> head{};
  auto read = file->read_at(0, head);
  if (!read) return fail_with(read);
  // Fewer than 15 bytes cannot hold the magic, so such a file counts as not enciphered.
  if (*read < head.size()) return false;
  auto is_magic = [](std::span<const std::uint8_t> bytes) {
    return std::ranges::equal(bytes, grf_magic, {}, {}, [](char c) { return std::uint8_t(c); });
  };
  // A plaintext GRF begins with the magic itself.
  if (is_magic(head)) return false;

  // Only the first 15 bytes are needed, so block 0 of the keystream is computed directly with the
  // key and nonce loaded as little-endian words.
  std::array<std::uint32_t, 8> key{};
  for (std::size_t i = 0; i < key.size(); ++i)
    key[i] = load_le32(build_keys::grf_key.data() + 4 * i);
  auto nonce_data = nonce_bytes(archive_size);
  std::array<std::uint32_t, 3> nonce{};
  for (std::size_t i = 0; i < nonce.size(); ++i) nonce[i] = load_le32(nonce_data.data() + 4 * i);
  std::array<std::uint8_t, block_size> keystream{};
  auto block = chacha_block(key, nonce, 0);
  for (std::size_t i = 0; i < block.size(); ++i) store_le32(block[i], keystream.data() + 4 * i);
  for (std::size_t i = 0; i < head.size(); ++i) head[i] ^= keystream[i];
  return is_magic(head);
}

}  // namespace ormlyn::patcher
