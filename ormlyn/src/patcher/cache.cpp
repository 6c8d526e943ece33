/*
 * Reads, writes and applies the patcher cache record. Parsing streams the text through
 * CacheReader, which tracks only nesting depth, the outermost container and the index seen so far,
 * so {"last_patch_index":N} with any other members, or [N], is accepted. File reads are capped in
 * size and their failures share one error context. The update's read turns every failure except a
 * non-regular file into no cache at all, and writing replaces the file atomically.
 */
#include "patcher/cache.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>

#include "base/atomic_write.hpp"
#include "base/read_file.hpp"

namespace ormlyn::patcher {
namespace {

constexpr std::string_view member_name = "last_patch_index";

// Walks the document once, keeping only what the record needs. Depth is counted, not
// recursed, so deep nesting in skipped members costs nothing but time.
class CacheReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::optional<std::uint64_t> index() const { return index_; }
  const std::string& problem() const { return problem_; }

  bool null() override { return scalar(); }
  bool boolean(bool) override { return scalar(); }
  // Negative values take the scalar path, which rejects them where the index is expected and skips
  // them elsewhere; all others are handled as unsigned.
  bool number_integer(number_integer_t value) override {
    if (value < 0) return scalar();
    return number_unsigned(static_cast<number_unsigned_t>(value));
  }
  // Outside the index position the value is a skipped scalar. Counting it as an array element lets
  // end_array see [5] as exactly one element; for an object the count is unused.
  bool number_unsigned(number_unsigned_t value) override {
    if (!expecting_index()) return scalar();
    if (index_) return reject(fmt::format("duplicate field `{}`", member_name));
    index_ = value;
    ++array_elements_;
    awaiting_member_value_ = false;
    return true;
  }
  bool number_float(number_float_t, const string_t&) override { return scalar(); }
  bool string(string_t&) override { return scalar(); }
  bool binary(binary_t&) override { return scalar(); }

  bool start_object(std::size_t) override { return open(Container::Object); }
  // Only top-level keys decide, so a nested member of the same name stays skipped; each new
  // top-level key resets the flag.
  bool key(string_t& name) override {
    if (depth_ == 1) awaiting_member_value_ = name == member_name;
    return true;
  }
  bool end_object() override {
    // Depth 0 after the decrement means the outermost object closed, so the index must have been
    // read by then.
    if (--depth_ == 0 && !index_) return reject(fmt::format("missing field `{}`", member_name));
    return true;
  }
  bool start_array(std::size_t) override { return open(Container::Array); }
  bool end_array() override {
    // [] and [5,6] fail here; ["x"] has already failed as the wrong type.
    if (--depth_ == 0 && array_elements_ != 1) {
      return reject("invalid length, expected an array of one unsigned integer");
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& error) override {
    problem_ = error.what();
    return false;
  }

 private:
  enum class Container { Object, Array };

  // A container where the index is expected is rejected. Inside a top-level array it counts as one
  // element, so [5,{}] fails in end_array.
  bool open(Container container) {
    if (depth_ == 0) top_ = container;
    if (expecting_index()) return reject("invalid type: expected an unsigned integer");
    if (depth_ == 1 && top_ == Container::Array) ++array_elements_;
    ++depth_;
    return true;
  }
  bool scalar() {
    // A bare scalar document such as 5 is rejected.
    if (depth_ == 0) return reject("invalid type: expected a struct");
    if (expecting_index()) return reject("invalid type: expected an unsigned integer");
    if (depth_ == 1 && top_ == Container::Array) ++array_elements_;
    return true;
  }
  // Whether the value now read is the index: the member's value, or the array's
  // first element.
  bool expecting_index() const {
    if (depth_ != 1) return false;
    return top_ == Container::Object ? awaiting_member_value_ : array_elements_ == 0;
  }
  bool reject(std::string problem) {
    problem_ = std::move(problem);
    return false;
  }

  std::size_t depth_ = 0;
  Container top_ = Container::Object;
  bool awaiting_member_value_ = false;
  std::size_t array_elements_ = 0;
  std::optional<std::uint64_t> index_;
  std::string problem_;
};

}  // namespace

Result<PatcherCache> patcher_cache_from_json(std::string_view text) {
  CacheReader reader;
  // strict=true makes any text after the first value fail. The generic message is used only if the
  // reader recorded none.
  const bool parsed = nlohmann::json::sax_parse(text, &reader, nlohmann::json::input_format_t::json,
                                                /*strict=*/true, /*ignore_comments=*/false);
  if (!parsed || !reader.index()) {
    return fail(reader.problem().empty() ? "invalid patcher cache" : reader.problem());
  }
  return PatcherCache{*reader.index()};
}

std::string patcher_cache_to_json(const PatcherCache& cache) {
  // The doubled braces are literal braces: index 42 gives {"last_patch_index":42}.
  return fmt::format("{{\"{}\":{}}}", member_name, cache.last_patch_index);
}

namespace {

// The record is a few dozen bytes; a file far larger than any plausible record is
// not read into memory.
constexpr std::uint64_t max_cache_size = 64 * 1024;

Result<PatcherCache> parse_cache_file(
    const std::expected<std::vector<std::uint8_t>, FileError>& bytes) {
  // Read failures and parse failures alike get this context.
  auto context = [](Error e) {
    return fail(std::move(e).context("Failed to deserialize patcher cache"));
  };
  if (!bytes) return context(Error(bytes.error().text));
  auto cache = patcher_cache_from_json(
      std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!cache) return context(std::move(cache.error()));
  return cache;
}

}  // namespace

Result<PatcherCache> read_patcher_cache(const std::filesystem::path& path) {
  return parse_cache_file(read_regular_file(path, max_cache_size));
}

Result<void> write_patcher_cache(const std::filesystem::path& path, const PatcherCache& cache) {
  // Replaced whole: a kill while the record is written must not leave an empty file,
  // which would make the next update fetch and install every patch again.
  if (auto written = write_file_atomically(path, patcher_cache_to_json(cache)); !written) {
    return fail(std::move(written.error()).context("Failed to serialize patcher cache"));
  }
  return {};
}

// If the cached index is not in the list, the whole list is kept: cache 5 with indices 3,4,6 keeps
// all three, while 4,5,6 keeps only 6. Every index up to the cached one is dropped, whatever the
// list order.
std::vector<kolvex::ThorPatchInfo> drop_applied_patches(std::vector<kolvex::ThorPatchInfo> list,
                                                        const PatcherCache& cache) {
  const auto last = cache.last_patch_index;
  const bool known = std::ranges::any_of(list, [&](const auto& p) { return p.index == last; });
  if (known) std::erase_if(list, [&](const auto& p) { return p.index <= last; });
  return list;
}

Result<std::optional<PatcherCache>> read_update_cache(const std::filesystem::path& path) {
  const auto bytes = read_regular_file(path, max_cache_size);
  // Only a non-regular file fails. Any other read error, such as a missing file, falls through to
  // parsing, which fails and yields no cache.
  if (!bytes && bytes.error().kind == FileError::Kind::NotRegular) {
    return fail(Error::on_file("Cannot read", path, bytes.error().text)
                    .context("Failed to read the patcher cache"));
  }
  auto cache = parse_cache_file(bytes);
  if (!cache) return std::nullopt;
  return *cache;
}

Result<std::vector<kolvex::ThorPatchInfo>> pending_patches(
    const std::filesystem::path& path, std::vector<kolvex::ThorPatchInfo> list) {
  auto cache = read_update_cache(path);
  if (!cache) return fail(std::move(cache.error()));
  if (!*cache) return list;
  return drop_applied_patches(std::move(list), **cache);
}

}  // namespace ormlyn::patcher
