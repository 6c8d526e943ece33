/*
 * Reads and writes the accepted sequence file. Reading treats a missing file as no sequence yet. A
 * file that exists but cannot be read or parsed is an error. Writing replaces the file atomically
 * with the decimal number and a line feed.
 */
#include "patcher/accepted_sequence.hpp"

#include <fmt/format.h>

#include <charconv>
#include <string_view>

#include "base/atomic_write.hpp"
#include "base/read_file.hpp"

namespace ormlyn::patcher {
namespace {

// The largest uint64 has 20 digits, so a valid file needs at most 21 bytes.
constexpr std::uint64_t max_sequence_file_size = 64;

std::string store_failed(const std::filesystem::path& path) {
  return fmt::format("Failed to store the accepted signed list sequence in '{}'", path.string());
}

}  // namespace

Result<std::optional<std::uint64_t>> read_accepted_sequence(const std::filesystem::path& path) {
  auto bytes = read_regular_file(path, max_sequence_file_size);
  if (!bytes && bytes.error().missing()) return std::nullopt;
  const auto failed = [&path](std::string_view reason) {
    return fail(Error::on_file("Cannot read", path, reason)
                    .context("Failed to read the accepted signed list sequence"));
  };
  if (!bytes) return failed(bytes.error().text);
  std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  // Only one trailing line feed is allowed: "7\n" reads as 7, while "7\r\n" leaves a carriage
  // return that from_chars does not consume, and it is refused.
  if (text.ends_with('\n')) text.remove_suffix(1);
  std::uint64_t sequence = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), sequence);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
    return failed("it holds no sequence number");
  }
  return sequence;
}

Result<void> write_accepted_sequence(const std::filesystem::path& path, std::uint64_t sequence) {
  if (auto written = write_file_atomically(path, fmt::format("{}\n", sequence)); !written) {
    return fail(std::move(written.error()).context(store_failed(path)));
  }
  return {};
}

}  // namespace ormlyn::patcher
