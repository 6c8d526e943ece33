#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <memory>

#include "kolvex/zlib.hpp"

namespace kolvex {
namespace {

// No deflate stream expands by more than this factor (plus the zlib wrapper):
// a content size beyond it is impossible for the input and is not allocated.
constexpr std::uint64_t max_expansion = 1032;

struct DecompressorDeleter {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

libdeflate_decompressor* thread_decompressor() {
  thread_local std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> d(
      libdeflate_alloc_decompressor());
  return d.get();
}

// Runs one zlib stream through `sink(span) -> bool`, which returns false to stop early.
// The result is how many bytes of input were taken.
template <class Sink>
std::expected<std::size_t, std::string> inflate_into(std::span<const std::uint8_t> input,
                                                     Sink&& sink) {
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return std::unexpected("decompressor unavailable");
  std::unique_ptr<z_stream, decltype(&inflateEnd)> guard(&zs, inflateEnd);

  std::array<std::uint8_t, 32 * 1024> buffer;
  std::size_t fed = 0;
  for (;;) {
    if (zs.avail_in == 0 && fed < input.size()) {
      auto chunk = std::min<std::size_t>(input.size() - fed, 1u << 30);
      zs.next_in = const_cast<Bytef*>(input.data() + fed);
      zs.avail_in = static_cast<uInt>(chunk);
      fed += chunk;
    }
    zs.next_out = buffer.data();
    zs.avail_out = buffer.size();
    int rc = inflate(&zs, Z_NO_FLUSH);
    std::size_t taken = fed - zs.avail_in;
    if (!sink(std::span(buffer.data(), buffer.size() - zs.avail_out))) return taken;
    if (rc == Z_STREAM_END) return taken;
    if (rc == Z_BUF_ERROR && zs.avail_in == 0 && fed == input.size()) {
      return std::unexpected("unexpected end of file");
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      return std::unexpected(zs.msg ? std::string("corrupt deflate stream: ") + zs.msg
                                    : std::string("corrupt deflate stream"));
    }
  }
}

// Tells a size mismatch of a sound stream from a corrupt stream, keeping no output.
SizedInflateFailure classify_failure(std::span<const std::uint8_t> input) {
  auto sound = inflate_into(input, [](std::span<const std::uint8_t>) { return true; });
  if (!sound) return {false, sound.error()};
  return {true, {}};
}

}  // namespace

std::expected<Inflated, std::string> inflate_stream(std::span<const std::uint8_t> input,
                                                    std::size_t limit, std::size_t expected_size) {
  Inflated out;
  // A header can claim any size: reserve no more than common data expands to.
  constexpr std::size_t plausible_expansion = 64;
  std::size_t plausible = input.size() > limit / plausible_expansion
                              ? limit
                              : input.size() * plausible_expansion + 64 * 1024;
  out.data.reserve(std::min({expected_size, limit, plausible}));
  auto done = inflate_into(input, [&](std::span<const std::uint8_t> piece) {
    if (piece.size() > limit - out.data.size()) {
      out.data.insert(out.data.end(), piece.begin(), piece.begin() + (limit - out.data.size()));
      out.exceeded_limit = true;
      return false;
    }
    out.data.insert(out.data.end(), piece.begin(), piece.end());
    return true;
  });
  if (!done) return std::unexpected(done.error());
  out.input_used = *done;
  return out;
}

std::expected<std::vector<std::uint8_t>, SizedInflateFailure> inflate_sized(
    std::span<const std::uint8_t> input, std::uint64_t size) {
  if (size > input.size() * max_expansion + 64) return std::unexpected(classify_failure(input));
  std::vector<std::uint8_t> out(size);
  std::size_t actual_in = 0;
  std::size_t actual_out = 0;
  // The _ex form lets bytes follow the end of the stream, as the streaming decoder does.
  auto rc = libdeflate_zlib_decompress_ex(thread_decompressor(), input.data(), input.size(),
                                          out.data(), out.size(), &actual_in, &actual_out);
  if (rc == LIBDEFLATE_SUCCESS && actual_out == size) return out;
  if (rc == LIBDEFLATE_SUCCESS) return std::unexpected(SizedInflateFailure{true, {}});
  // libdeflate tells neither whether an overflowing stream is otherwise sound nor
  // why a stream failed; the streaming decoder tells both.
  return std::unexpected(classify_failure(input));
}

struct StreamingInflater::State {
  z_stream zs{};
  bool initialised = false;
  bool ended = false;
  std::uint64_t size = 0;
  std::uint64_t produced = 0;
  std::array<std::uint8_t, 64 * 1024> buffer;
};

StreamingInflater::StreamingInflater(std::uint64_t size) : state_(std::make_unique<State>()) {
  state_->size = size;
  state_->initialised = inflateInit(&state_->zs) == Z_OK;
}

StreamingInflater::~StreamingInflater() {
  if (state_->initialised) inflateEnd(&state_->zs);
}

std::expected<void, SizedInflateFailure> StreamingInflater::feed(
    std::span<const std::uint8_t> input, const Sink& sink) {
  State& s = *state_;
  if (!s.initialised)
    return std::unexpected(SizedInflateFailure{false, "decompressor unavailable"});
  while (!input.empty() && !s.ended) {
    auto chunk = std::min<std::size_t>(input.size(), 1u << 30);
    s.zs.next_in = const_cast<Bytef*>(input.data());
    s.zs.avail_in = static_cast<uInt>(chunk);
    while (s.zs.avail_in > 0 && !s.ended) {
      s.zs.next_out = s.buffer.data();
      s.zs.avail_out = s.buffer.size();
      int rc = inflate(&s.zs, Z_NO_FLUSH);
      std::size_t out = s.buffer.size() - s.zs.avail_out;
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
        return std::unexpected(
            SizedInflateFailure{false, s.zs.msg ? std::string("corrupt deflate stream: ") + s.zs.msg
                                                : std::string("corrupt deflate stream")});
      }
      // More content than declared: a sound stream of the wrong size, found out
      // before any of the excess is handed on.
      if (out > s.size - s.produced) return std::unexpected(SizedInflateFailure{true, {}});
      s.produced += out;
      if (out > 0 && !sink(std::span(s.buffer.data(), out))) {
        return std::unexpected(SizedInflateFailure{});
      }
      s.ended = rc == Z_STREAM_END;
      if (rc == Z_BUF_ERROR && s.zs.avail_in > 0 && out == 0) {
        return std::unexpected(SizedInflateFailure{false, "corrupt deflate stream"});
      }
    }
    input = input.subspan(chunk);
  }
  return {};
}

std::expected<void, SizedInflateFailure> StreamingInflater::finish() const {
  if (!state_->ended) return std::unexpected(SizedInflateFailure{false, "unexpected end of file"});
  if (state_->produced != state_->size) return std::unexpected(SizedInflateFailure{true, {}});
  return {};
}

std::vector<std::uint8_t> deflate_stream(std::span<const std::uint8_t> input, int level) {
  uLongf length = compressBound(input.size());
  std::vector<std::uint8_t> out(length);
  compress2(out.data(), &length, input.data(), input.size(), level);
  out.resize(length);
  return out;
}

std::uint32_t crc32(std::span<const std::uint8_t> data) {
  return libdeflate_crc32(0, data.data(), data.size());
}

}  // namespace kolvex
