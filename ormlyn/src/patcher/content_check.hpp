#pragma once
// What a downloaded patch must be when its patch list is signed: the size and SHA-256
// the signed list gives for it. The file is hashed while it is written, in file
// order, so that a whole file is never read a second time; a download that resumes a
// file feeds its bytes already on disk first.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "kolvex/file.hpp"
#include "kolvex/sha256.hpp"
#include "kolvex/thor/patch_list.hpp"
#include "kolvex/thor/signed_patch_list.hpp"

namespace ormlyn::patcher {

struct ExpectedContent {
  std::uint64_t size = 0;
  kolvex::Sha256Digest sha256{};
};

// One file's check. Fed from one thread at a time (the worker writing the file), in
// the order of the file's bytes.
class ContentCheck {
 public:
  ContentCheck(ExpectedContent expected, std::string file_name)
      : expected_(expected), file_name_(std::move(file_name)) {}

  void feed(std::span<const std::uint8_t> bytes);
  void feed(std::string_view bytes);
  // The first `length` bytes of `file`, as a resumed download finds them on disk.
  [[nodiscard]] Result<void> feed_existing(const kolvex::File& file, std::uint64_t length);
  // Whether `bytes` received in all could still be the signed file; a mirror that
  // sends more is stopped there, before it fills the disk.
  bool fits(std::uint64_t bytes) const { return bytes <= expected_.size; }
  // The error of a file that is not the signed one.
  Error too_large() const;
  // After the last byte: the file's size and digest against the signed ones.
  [[nodiscard]] Result<void> verdict();

 private:
  Error mismatch(std::string_view what) const;

  ExpectedContent expected_;
  std::string file_name_;
  kolvex::Sha256 hasher_;
  std::uint64_t fed_ = 0;
};

// The signed size and digest of each pending patch, by position. A pending record is
// matched to the signed record of the same index and name, equal records in their
// order; the pending list comes from the signed one, so each has its match.
std::vector<ExpectedContent> expected_contents(const kolvex::SignedPatchList& list,
                                               const std::vector<kolvex::ThorPatchInfo>& pending);

}  // namespace ormlyn::patcher
