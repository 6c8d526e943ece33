#pragma once
// A file descriptor owned by value. Reads and writes are positional, so a File
// can be shared by readers and a writer of the same archive without seeking.

#include <cstdint>
#include <filesystem>
#include <span>
#include <utility>
#include <vector>

#include "kolvex/error.hpp"

namespace kolvex {

class File {
 public:
  [[nodiscard]] static Result<File> open_read(const std::filesystem::path& path);
  [[nodiscard]] static Result<File> open_read_write(const std::filesystem::path& path);
  // Creates the file or truncates an existing one (mode 0666 before the umask).
  [[nodiscard]] static Result<File> create(const std::filesystem::path& path);
  // Creates a new file for reading and writing (mode 0666 before the umask); fails
  // when anything, a symbolic link included, already has that name.
  [[nodiscard]] static Result<File> create_new(const std::filesystem::path& path);
  // Adopts an open descriptor.
  explicit File(int fd) noexcept : fd_(fd) {}

  File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  int fd() const noexcept { return fd_; }

  // Reads up to out.size() bytes at `offset`; fewer only at the end of the file.
  [[nodiscard]] Result<std::size_t> read_at(std::uint64_t offset,
                                            std::span<std::uint8_t> out) const;
  // Reads exactly out.size() bytes; a file that ends first is an IoError.
  [[nodiscard]] Result<void> read_exact_at(std::uint64_t offset, std::span<std::uint8_t> out) const;
  // Reads up to `length` bytes at `offset` into a new buffer, shorter at the end of the file.
  [[nodiscard]] Result<std::vector<std::uint8_t>> read_up_to(std::uint64_t offset,
                                                             std::uint64_t length) const;
  [[nodiscard]] Result<void> write_all_at(std::uint64_t offset, std::span<const std::uint8_t> data);
  // Copies exactly `length` bytes at `offset` to `destination` at `destination_offset`,
  // inside the kernel where it can; a file that ends first is an IoError.
  [[nodiscard]] Result<void> copy_range_to(std::uint64_t offset, std::uint64_t length,
                                           File& destination,
                                           std::uint64_t destination_offset) const;
  [[nodiscard]] Result<std::uint64_t> size() const;
  // The descriptor's current position (its seek offset).
  [[nodiscard]] Result<std::uint64_t> position() const;
  // Flushes content and metadata to storage.
  [[nodiscard]] Result<void> sync();
  // Starts writing the file's changed pages to storage without waiting for them, so a
  // later sync() finds little left to do. Only a hint: where the system offers no such
  // call it does nothing, and sync() still reports every write error.
  void start_write_back() noexcept;

 private:
  int fd_ = -1;
};

}  // namespace kolvex
