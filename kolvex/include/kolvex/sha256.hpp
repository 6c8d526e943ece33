#pragma once
// SHA-256 fed piece by piece, so that a file is hashed while it is written or read
// once, never held whole. OpenSSL's implementation, which uses the CPU's SHA
// instructions where there are any.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kolvex/error.hpp"
#include "kolvex/file.hpp"

namespace kolvex {

using Sha256Digest = std::array<std::uint8_t, 32>;

class Sha256 {
 public:
  Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  ~Sha256();

  void update(std::span<const std::uint8_t> bytes);
  void update(std::string_view bytes);
  // The digest of everything fed so far; the hasher starts afresh afterwards.
  Sha256Digest finish();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

// The digest and size of a file, read once in large pieces.
struct FileDigest {
  std::uint64_t size = 0;
  Sha256Digest sha256{};
  bool operator==(const FileDigest&) const = default;
};
[[nodiscard]] Result<FileDigest> sha256_of_file(const std::filesystem::path& path);

// The digests of byte ranges of files, read in pieces through one buffer that the
// hasher keeps: many small ranges (an archive's entries) cost no allocation each. One
// thread at a time.
class RangeHasher {
 public:
  RangeHasher() : buffer_(1 << 20) {}
  // The SHA-256 of the `length` bytes at `offset`; a file that ends first is an IoError.
  [[nodiscard]] Result<Sha256Digest> digest(const File& file, std::uint64_t offset,
                                            std::uint64_t length);

 private:
  Sha256 hasher_;
  std::vector<std::uint8_t> buffer_;
};

// 64 lowercase hex digits.
std::string to_hex(const Sha256Digest& digest);

}  // namespace kolvex
