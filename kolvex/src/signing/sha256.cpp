/*
 * Computes SHA-256 through OpenSSL's EVP interface. Sha256 owns one digest context and restarts it
 * after each finish so the same object can hash again. sha256_of_file hashes a whole file in 1 MiB
 * reads, and RangeHasher hashes one byte range with its own buffer and hasher.
 */
#include "kolvex/sha256.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <new>
#include <vector>

#include "kolvex/file.hpp"

namespace kolvex {

struct Sha256::Context {
  EVP_MD_CTX* md = nullptr;
  ~Context() { EVP_MD_CTX_free(md); }
};

namespace {
// The only failures of these calls are allocation failures.
void start(EVP_MD_CTX* md) {
  if (EVP_DigestInit_ex(md, EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
}
}  // namespace

Sha256::Sha256() : context_(std::make_unique<Context>()) {
  context_->md = EVP_MD_CTX_new();
  if (!context_->md) throw std::bad_alloc();
  start(context_->md);
}
// The context sits behind a unique_ptr, so moves transfer it and the moved-from object holds none.
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

void Sha256::update(std::span<const std::uint8_t> bytes) {
  if (!bytes.empty()) EVP_DigestUpdate(context_->md, bytes.data(), bytes.size());
}

void Sha256::update(std::string_view bytes) {
  update({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

Sha256Digest Sha256::finish() {
  Sha256Digest digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(context_->md, digest.data(), &length);
  // Restarting here makes the next update begin a fresh digest.
  start(context_->md);
  return digest;
}

Result<FileDigest> sha256_of_file(const std::filesystem::path& path) {
  auto file = File::open_read(path);
  if (!file) return fail(file.error());
  Sha256 hasher;
  std::vector<std::uint8_t> buffer(1 << 20);
  FileDigest out;
  for (;;) {
    auto read = file->read_at(out.size, buffer);
    if (!read) return fail(read.error());
    // A read of zero bytes marks the end of the file. out.size doubles as the next read offset and
    // the byte count.
    if (*read == 0) break;
    hasher.update(std::span(buffer).first(*read));
    out.size += *read;
  }
  out.sha256 = hasher.finish();
  return out;
}

Result<Sha256Digest> RangeHasher::digest(const File& file, std::uint64_t offset,
                                         std::uint64_t length) {
  for (std::uint64_t done = 0; done < length;) {
    const auto piece =
        std::span(buffer_).first(std::min<std::uint64_t>(buffer_.size(), length - done));
    if (auto read = file.read_exact_at(offset + done, piece); !read) {
      // Finishing discards the partial state, so a failed range does not leak into the next
      // digest.
      hasher_.finish();
      return fail(read.error());
    }
    hasher_.update(piece);
    done += piece.size();
  }
  return hasher_.finish();
}

std::string to_hex(const Sha256Digest& digest) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(digest.size() * 2);
  for (auto byte : digest) {
    out += digits[byte >> 4];
    out += digits[byte & 0xF];
  }
  return out;
}

}  // namespace kolvex
