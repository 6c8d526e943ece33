/*
 * Hashes each patch's bytes as they are fed in, counting them. verdict then compares that count
 * and the SHA-256 against the signed size and digest. expected_contents pairs each pending patch
 * with its signed entry by position.
 */
#include "patcher/content_check.hpp"

#include <fmt/format.h>

namespace ormlyn::patcher {

void ContentCheck::feed(std::span<const std::uint8_t> bytes) {
  hasher_.update(bytes);
  fed_ += bytes.size();
}

void ContentCheck::feed(std::string_view bytes) {
  feed({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

Result<void> ContentCheck::feed_existing(const kolvex::File& file, std::uint64_t length) {
  // The buffer is capped at 1 MiB, so a 3 MiB prefix is read in three pieces. A length of 0
  // allocates nothing and reads nothing.
  std::vector<std::uint8_t> buffer(std::min<std::uint64_t>(length, 1 << 20));
  for (std::uint64_t at = 0; at < length;) {
    // The last piece is shortened to the bytes that remain.
    auto piece = std::span(buffer).first(std::min<std::uint64_t>(buffer.size(), length - at));
    if (auto read = file.read_exact_at(at, piece); !read) return fail_with(read);
    feed(piece);
    at += piece.size();
  }
  return {};
}

Error ContentCheck::mismatch(std::string_view what) const {
  return Error(
      fmt::format("Patch file '{}' does not match the signed patch list: {}", file_name_, what));
}

Error ContentCheck::too_large() const {
  return mismatch(fmt::format("it is larger than the {} bytes signed", expected_.size));
}

Result<void> ContentCheck::verdict() {
  // Size is checked before the digest, so a short or long file reports both counts rather than
  // only a hash difference.
  if (fed_ != expected_.size) {
    return fail(mismatch(fmt::format("{} bytes, {} signed", fed_, expected_.size)));
  }
  if (hasher_.finish() != expected_.sha256) return fail(mismatch("its SHA-256 differs"));
  return {};
}

std::vector<ExpectedContent> expected_contents(const kolvex::SignedPatchList& list,
                                               const std::vector<kolvex::ThorPatchInfo>& pending) {
  // Marks signed entries already taken. Two pending records with the same index and name then
  // match successive signed entries instead of the same one.
  std::vector<bool> used(list.patches.size());
  std::vector<ExpectedContent> out;
  for (const auto& patch : pending) {
    ExpectedContent expected;
    for (std::size_t i = 0; i < list.patches.size(); ++i) {
      const auto& signed_patch = list.patches[i];
      if (used[i] || signed_patch.index != patch.index || signed_patch.file_name != patch.file_name)
        continue;
      used[i] = true;
      expected = {signed_patch.size, signed_patch.sha256};
      break;
    }
    // A pending record with no unused match still gets a default ExpectedContent, so positions
    // stay aligned with `pending`.
    out.push_back(expected);
  }
  return out;
}

}  // namespace ormlyn::patcher
