#include "install/enciphered_update.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

#include "base/durable_rename.hpp"
#include "base/path_suffix.hpp"
#include "install/enciphered_grf.hpp"
#include "install/grf_merge.hpp"
#include "kolvex/grf/builder.hpp"
#include "kolvex/grf/reader.hpp"

namespace ormlyn::patcher {
namespace {

namespace fs = std::filesystem;

// Pieces of the new image that each worker reads, re-enciphers and writes at once:
// large enough for the keystream and the disk to run at full speed.
constexpr std::uint64_t worker_chunk_size = std::uint64_t{4} << 20;
// How much a worker writes before it starts the write-back of what is written, so
// that the final sync has little left to do.
constexpr std::uint64_t write_back_step = std::uint64_t{32} << 20;

// The pieces of the old image that the new one holds, ordered by their place in the
// new image (PlannedCopy::target). Every other byte of the new image is already in its
// file as the builder wrote it: the patch's entries, the table, the header, or zeros.
using OldPieces = std::vector<kolvex::PlannedCopy>;

Result<void> set_length(kolvex::File& file, std::uint64_t length) {
  if (::ftruncate(file.fd(), static_cast<off_t>(length)) != 0) {
    return fail(Error::from(kolvex::last_io_error()));
  }
  return {};
}

std::uint32_t load_u32le(std::span<const std::uint8_t> bytes) {
  return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
         std::uint32_t{bytes[3]} << 24;
}

// Copies bytes [from, to) of the enciphered image in `source`, deciphered, to the same
// place in `destination`, a piece at a time.
Result<void> decipher_range(const kolvex::File& source, std::uint64_t image_size,
                            std::uint64_t from, std::uint64_t to, kolvex::File& destination) {
  std::vector<std::uint8_t> buffer(std::min<std::uint64_t>(to - from, std::uint64_t{1} << 20));
  for (std::uint64_t position = from; position < to;) {
    auto piece = std::span(buffer).first(std::min<std::uint64_t>(buffer.size(), to - position));
    if (auto read = source.read_exact_at(position, piece); !read) return fail_with(read);
    xor_image_range(piece, image_size, position);
    if (auto written = destination.write_all_at(position, piece); !written) {
      return fail_with(written);
    }
    position += piece.size();
  }
  return {};
}

// Makes `index` a file of the image's length that holds, deciphered and in their
// places, exactly what the archive reader reads: the header and, for a version 2
// archive, the table block. The rest stays a hole.
Result<void> write_index(const kolvex::File& source, std::uint64_t size, kolvex::File& index) {
  if (auto sized = set_length(index, size); !sized) return sized;
  std::uint64_t header_end = std::min(size, kolvex::grf_header_size);
  if (auto copied = decipher_range(source, size, 0, header_end, index); !copied) return copied;
  if (header_end < kolvex::grf_header_size) return {};

  std::array<std::uint8_t, kolvex::grf_header_size> header{};
  if (auto read = index.read_exact_at(0, header); !read) return fail_with(read);
  constexpr std::size_t version_major_at = 43;
  if (header[version_major_at] != 2) return {};
  std::uint64_t table = kolvex::grf_header_size + load_u32le(std::span(header).subspan(30));
  if (table + 8 > size) return {};
  if (auto copied = decipher_range(source, size, table, table + 8, index); !copied) return copied;
  std::array<std::uint8_t, 8> sizes{};
  if (auto read = index.read_exact_at(table, sizes); !read) return fail_with(read);
  std::uint64_t block_end = std::min(table + 8 + load_u32le(sizes), size);
  return decipher_range(source, size, table + 8, block_end, index);
}

// In place: the old image stays where it is, apart from the regions the builder wrote.
OldPieces unwritten_parts(std::vector<kolvex::FileRegion> written, std::uint64_t old_size) {
  std::ranges::sort(written, {}, &kolvex::FileRegion::position);
  OldPieces pieces;
  std::uint64_t position = 0;
  for (const auto& region : written) {
    if (region.position >= old_size) break;
    if (region.position > position) {
      pieces.push_back({position, {position, region.position - position}});
    }
    position = std::max(position, region.position + region.length);
  }
  if (position < old_size) pieces.push_back({position, {position, old_size - position}});
  return pieces;
}

// Writes the new image over its plaintext in `image`, enciphered with the keystream of
// its length: each chunk takes the old pieces it overlaps from `old`, deciphered with
// the old length's keystream, and the rest from `image`. Two workers take chunks in
// turn, as the keystream costs as much as the disk. Does not sync.
class ImagePass {
 public:
  ImagePass(const kolvex::File& old, std::uint64_t old_size, kolvex::File& image,
            std::uint64_t new_size, const OldPieces& pieces)
      : old_(old), old_size_(old_size), image_(image), new_size_(new_size), pieces_(pieces) {}

  Result<void> run() {
    {
      std::jthread helper;
      try {
        helper = std::jthread([this] { work(); });
      } catch (const std::system_error&) {
        // No second thread: this one does all the work.
      }
      work();
    }
    if (error_) return fail(*error_);
    return {};
  }

 private:
  void work() noexcept {
    try {
      std::vector<std::uint8_t> buffer(worker_chunk_size);
      std::uint64_t not_yet_written_back = 0;
      while (!failed_.load()) {
        std::uint64_t position = next_.fetch_add(worker_chunk_size);
        if (position >= new_size_) return;
        auto chunk = std::span(buffer).first(std::min(worker_chunk_size, new_size_ - position));
        if (auto done = write_chunk(position, chunk); !done) return stop(done.error());
        not_yet_written_back += chunk.size();
        if (not_yet_written_back >= write_back_step) {
          image_.start_write_back();
          not_yet_written_back = 0;
        }
      }
    } catch (const std::exception& exception) {
      stop(Error(exception.what()));
    }
  }

  Result<void> write_chunk(std::uint64_t position, std::span<std::uint8_t> chunk) {
    const std::uint64_t end = position + chunk.size();
    auto piece = std::ranges::partition_point(pieces_, [&](const kolvex::PlannedCopy& p) {
      return p.target.position + p.target.length <= position;
    });
    for (std::uint64_t at = position; at < end;) {
      auto part = chunk.subspan(at - position);
      if (piece != pieces_.end() && piece->target.position <= at) {
        std::uint64_t piece_end = piece->target.position + piece->target.length;
        part = part.first(std::min(end, piece_end) - at);
        std::uint64_t source = piece->source_offset + (at - piece->target.position);
        if (auto read = old_.read_exact_at(source, part); !read) return fail_with(read);
        xor_image_range(part, old_size_, source);
        if (at + part.size() == piece_end) ++piece;
      } else {
        std::uint64_t next = piece != pieces_.end() ? std::min(end, piece->target.position) : end;
        part = part.first(next - at);
        if (auto read = image_.read_exact_at(at, part); !read) return fail_with(read);
      }
      at += part.size();
    }
    xor_image_range(chunk, new_size_, position);
    // The file system writes to one file one call at a time; a second writer would
    // spin in the kernel until the first is done.
    std::scoped_lock writing(write_mutex_);
    if (auto written = image_.write_all_at(position, chunk); !written) return fail_with(written);
    return {};
  }

  void stop(const Error& error) {
    std::scoped_lock lock(mutex_);
    if (!error_) error_ = error;
    failed_.store(true);
  }

  const kolvex::File& old_;
  std::uint64_t old_size_;
  kolvex::File& image_;
  std::uint64_t new_size_;
  const OldPieces& pieces_;
  std::atomic<std::uint64_t> next_{0};
  std::atomic<bool> failed_{false};
  std::mutex mutex_;  // guards error_
  std::mutex write_mutex_;
  std::optional<Error> error_;
};

// The builder's plan for the new image, with the patch's entries, the table and the
// header written into `image` and the old pieces it keeps.
struct Plan {
  kolvex::GrfArchiveBuilder builder;
  OldPieces old_pieces;
};

Result<Plan> plan_in_place(const kolvex::GrfArchive& old, std::uint64_t old_size,
                           kolvex::File image, const PatchBatch& batch) {
  // The builder finds the file at the old image's length, as it would find the archive.
  if (auto sized = set_length(image, old_size); !sized) return fail(sized.error());
  auto builder = kolvex::GrfArchiveBuilder::open_in_place(old, std::move(image),
                                                          kolvex::InPlaceUpdate::crash_safe);
  if (!builder) return fail_with(builder);
  if (auto merged = merge_in_place(*builder, batch); !merged) return fail(merged.error());
  auto pieces = unwritten_parts(builder->written(), old_size);
  return Plan{std::move(*builder), std::move(pieces)};
}

Result<Plan> plan_rebuild(const kolvex::GrfArchive& old, kolvex::File image,
                          const PatchBatch& batch) {
  auto builder = kolvex::GrfArchiveBuilder::create(std::move(image));
  if (!builder) return fail_with(builder);
  auto kept = builder->plan_raw_entries_from_grf(old, kept_entries(old, batch));
  if (!kept) return fail_with(kept);
  if (auto imported = import_patch_files(*builder, batch); !imported) {
    return fail(imported.error());
  }
  if (auto finished = builder->finish(); !finished) return fail_with(finished);
  // Runs of empty entries take no bytes; the rest follow one another in the new image.
  std::erase_if(*kept, [](const kolvex::PlannedCopy& copy) { return copy.target.length == 0; });
  std::ranges::sort(*kept, {},
                    [](const kolvex::PlannedCopy& copy) { return copy.target.position; });
  return Plan{std::move(*builder), std::move(*kept)};
}

Result<void> update(const fs::path& archive, const fs::path& index_path, const fs::path& image_path,
                    bool in_place, const PatchBatch& batch) {
  auto source = kolvex::File::open_read(archive);
  if (!source) return fail(cannot_open(archive, source.error()));
  struct stat status {};
  if (::fstat(source->fd(), &status) != 0) return fail(Error::from(kolvex::last_io_error()));
  const auto old_size = static_cast<std::uint64_t>(status.st_size);
  if (old_size > max_enciphered_size) return fail("The archive is too large to be enciphered");

  std::optional<kolvex::GrfArchive> old;
  {
    auto index = kolvex::File::create_new(index_path);
    if (!index) return fail(Error::on_file("Cannot create", index_path, index.error().display()));
    if (auto written = write_index(*source, old_size, *index); !written) return written;
    auto opened = kolvex::GrfArchive::open(index_path);
    if (!opened) return fail(cannot_open(archive, opened.error()));
    old.emplace(std::move(*opened));
    // The reader has read all it needs; its file need not stay on disk.
    remove_work_file(index_path);
  }
  if (auto checked = check_updatable(archive, *old); !checked) return checked;

  auto image = kolvex::File::create_new(image_path);
  if (!image) return fail(Error::on_file("Cannot create", image_path, image.error().display()));
  if (::fchmod(image->fd(), status.st_mode & 0777) != 0) {
    return fail(Error::from(kolvex::last_io_error()));
  }
  auto plan = in_place ? plan_in_place(*old, old_size, std::move(*image), batch)
                       : plan_rebuild(*old, std::move(*image), batch);
  if (!plan) return fail(std::move(plan.error()));

  kolvex::File& written = plan->builder.file();
  auto new_size = written.size();
  if (!new_size) return fail_with(new_size);
  if (*new_size > max_enciphered_size) return fail("The archive is too large to be enciphered");
  ImagePass pass(*source, old_size, written, *new_size, plan->old_pieces);
  if (auto passed = pass.run(); !passed) return passed;
  if (auto synced = written.sync(); !synced) return fail_with(synced);
  return durable_rename(image_path, archive);
}

}  // namespace

Result<void> apply_batch_to_encrypted_grf(bool in_place, const fs::path& archive,
                                          const PatchBatch& batch) {
  auto index = with_suffix(archive, ".merge");
  auto image = with_suffix(archive, ".new");
  auto remove_work_files = [&] {
    remove_work_file(index);
    remove_work_file(image);
  };
  remove_work_files();
  auto result = update(archive, index, image, in_place, batch);
  remove_work_files();
  return result;
}

}  // namespace ormlyn::patcher
