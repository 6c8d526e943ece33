#pragma once
// zlib streams (RFC 1950) and CRC-32 as the archive formats store them.

#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace kolvex {

struct Inflated {
  std::vector<std::uint8_t> data;
  bool exceeded_limit = false;  // the stream holds more than the limit; data stops there
  std::size_t input_used = 0;   // bytes of input up to the end of the stream
};

// Inflates one zlib stream to its end with a 32 KiB working buffer; input after the
// end of the stream is ignored. Stops early once the output passes `limit` bytes.
// `expected_size`, when the caller knows it, sizes the output once instead of letting
// it grow; it is only a hint, and no more than what the input plausibly expands to is
// set aside for it. The error is the decompressor's message for a corrupt or truncated
// stream.
[[nodiscard]] std::expected<Inflated, std::string> inflate_stream(
    std::span<const std::uint8_t> input,
    std::size_t limit = std::numeric_limits<std::size_t>::max(), std::size_t expected_size = 0);

struct SizedInflateFailure {
  bool size_mismatch = false;  // a sound stream whose content is not `size` bytes long
  std::string message;         // the decompressor's message when the stream is corrupt
};

// Inflates one zlib stream whose content must be exactly `size` bytes. Memory is
// bounded by `size` and by what the input can expand to, whatever the header claims.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, SizedInflateFailure> inflate_sized(
    std::span<const std::uint8_t> input, std::uint64_t size);

// Inflates one zlib stream fed piece by piece, whose content must be exactly `size`
// bytes, handing each piece of content to a sink as it comes: memory stays at the
// working buffers whatever the entry's size.
class StreamingInflater {
 public:
  using Sink = std::function<bool(std::span<const std::uint8_t>)>;
  explicit StreamingInflater(std::uint64_t size);
  StreamingInflater(const StreamingInflater&) = delete;
  StreamingInflater& operator=(const StreamingInflater&) = delete;
  ~StreamingInflater();

  // Inflates the next piece of input into `sink`, which returns false to stop (the
  // failure's message is then empty). Input after the end of the stream is ignored.
  [[nodiscard]] std::expected<void, SizedInflateFailure> feed(std::span<const std::uint8_t> input,
                                                              const Sink& sink);
  // After the last piece: the stream ended and its content was exactly `size` bytes.
  [[nodiscard]] std::expected<void, SizedInflateFailure> finish() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// One zlib stream of `input` at the given compression level (0-9).
std::vector<std::uint8_t> deflate_stream(std::span<const std::uint8_t> input, int level = 6);

// CRC-32 of ISO 3309 / IEEE 802.3, as zlib computes it; 0 for no bytes.
std::uint32_t crc32(std::span<const std::uint8_t> data);

}  // namespace kolvex
